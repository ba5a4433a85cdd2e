// Sessions recorded against the emulator and replayed against the library: the same results
// and the same host frames, with the recorded gaps and with replies at once; a recording
// edited by hand shows the fault it describes; a host that sends another frame is stopped at
// that frame's line.
#include <algorithm>
#include <sstream>

#include "record_bench.h"
#include "scripted_peer.h"

namespace qv::integration {
namespace {

// Drives one list of scripted reader sessions through the library twice, first against emulated
// firmware, which yields a text recording, then against that text alone. Record and Replay both
// run the same session function and return what the calls said and the frames the host wrote, so a
// test mostly compares two such runs. The later tests change the recorded text or the host's calls
// and check where the replay stops, what it reports and what the caller gets. They all start from
// the first entry of the session list, so its place and its commands matter to them. The parser of
// the recording text is tested on its own with short literals.
const Bytes kSelectApp = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xF0, 0x51, 0x56, 0x53, 0x49, 0x4D, 0x01};
// Selects by the two-byte file identifier 01 01. It carries no Le, and it comes after the
// application is selected.
const Bytes kSelectIdentity = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x01, 0x01};
// Asks for 16 bytes from offset 0. The edited-recording tests look for this command's frame as
// literal hex, so a change here must be made in their strings too.
const Bytes kReadIdentity = {0x00, 0xB0, 0x00, 0x00, 0x10};

// ECHO with n bytes each way: on T=1 longer than the card's IFSC, so both directions chain.
Bytes Echo(std::size_t n) {
    // Lc and Le are one byte each, so n must stay at 255 or below; 256 would wrap to 0 while 256
    // data bytes still followed. Echo(4) gives 10 bytes: the header, 04, four data bytes, 04.
    Bytes c = {0x00, 0xEE, 0x00, 0x00, static_cast<std::uint8_t>(n)};
    const Bytes data = EchoPattern(n);
    c.insert(c.end(), data.begin(), data.end());
    c.push_back(static_cast<std::uint8_t>(n));
    return c;
}

// The order is needed: READ BINARY names no file and reads the one selected last, and the
// selections need a powered card.
void ReadIdentity(Host& h, std::int32_t ifd) {
    h.PowerUp(ifd);
    h.Apdu(kSelectApp);
    h.Apdu(kSelectIdentity);
    h.Apdu(kReadIdentity);
}

// One scripted session with all that both runs need. The session must make the same calls live and
// replayed, since its frames are matched against the recording.
struct SessionCase {
    // Becomes part of the GoogleTest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Wire wire;
    // A function rather than a value: each recording builds its own configuration, so no run
    // inherits faults used up by another.
    std::function<emu::FirmwareConfig()> config;
    // Settings text in INI form, handed to the recording and the replay alike, because settings
    // can change which frames the host sends.
    std::string settings;
    Session session;
};

emu::FirmwareConfig Plain() {
    return {};
}

// T0Session() takes the first entry by index, so the T0 case must stay in front; new cases go
// after it.
const SessionCase kSessions[] = {
    {"T0", Wire::Serial, Plain, "",
     [](Host& h) {
         h.Open(kSerialPort);
         ReadIdentity(h, 0);
         h.Apdu(Echo(4));  // case 4: the T=0 card answers 61 xx
         // GET RESPONSE fetches the four echoed bytes that the status word 61 xx announced.
         h.Apdu({0x00, 0xC0, 0x00, 0x00, 0x04});
         h.Present();
         h.Down();
         h.Close();
     }},
    {"T1ChainedWithWtx", Wire::Serial,
     [] {
         emu::FirmwareConfig c;
         // This fault belongs to the firmware's configuration, so the session injects nothing
         // itself and needs no check for a firmware.
         c.faults.Add({emu::FaultKind::WtxRequest, 1, 1, 0});
         return c;
     },
     "",
     [](Host& h) {
         h.Open(kSerialPort);
         ReadIdentity(h, 1);
         // The command is 5 + 250 + 1 = 256 bytes, more than the 254 a T=1 block can carry at
         // most, so it cannot go out unchained.
         h.Apdu(Echo(250));
         h.Down();
         h.Close();
     }},
    {"MemoryCard", Wire::Serial,
     [] {
         emu::FirmwareConfig c;
         c.cards[0] = {emu::CardKind::Memory, {}, *emu::MemoryCardId("A2131091")};
         return c;
     },
     "",
     [](Host& h) {
         h.Open(kSerialPort);
         // No APDU follows: this session covers only power-up, card status and power-down for a
         // memory card.
         h.PowerUp(0);
         h.Present();
         h.Down();
         h.Close();
     }},
    // The reader was left at the stored rate: silent at 9600, found there, moved to 115200.
    {"BaudNegotiation", Wire::Serial,
     [] {
         emu::FirmwareConfig c;
         // Must agree with COM1 in the settings text below, or the host would not find the reader
         // at its stored rate.
         c.baud = 57600;
         return c;
     },
     "[Speed]\nCOM1=57600\n",
     [](Host& h) {
         h.Open(kSerialPort);
         ReadIdentity(h, 0);
         h.Close();
     }},
    {"SilentCard", Wire::Serial, Plain, "",
     [](Host& h) {
         h.Open(kSerialPort);
         h.PowerUp(0);
         // Injected after the power-up, which is thus recorded undisturbed. The check lets the
         // same function run with no firmware behind the host; there the silence has to come from
         // the recording.
         if (h.firmware) h.firmware->FaultNext(emu::FaultKind::Silence, 3);
         h.Apdu(kSelectApp);
         // The same command again brings the state left behind by the silence into the comparison.
         h.Apdu(kSelectApp);
         h.PowerUp(1);
         if (h.firmware) h.firmware->FaultNext(emu::FaultKind::Silence, 0);
         h.Apdu(kSelectApp);
         h.Close();
     }},
    // Junk before a reply, a broken check value, a reply cut by a pause, a line error.
    {"NoisyLine", Wire::Serial, Plain, "",
     [](Host& h) {
         h.Open(kSerialPort);
         h.PowerUp(0);
         // Each fault is set just before one command, so that each exchange meets a different one.
         if (h.firmware) h.firmware->FaultNext(emu::FaultKind::Junk);
         h.Apdu(kSelectApp);
         if (h.firmware) h.firmware->FaultNext(emu::FaultKind::BadSum);
         h.Apdu(kSelectIdentity);
         if (h.firmware) h.firmware->FaultNext(emu::FaultKind::Gap);
         h.Apdu(kReadIdentity);
         if (h.firmware) {
             h.serial->failNextRead = true;
             h.serial->failNextReadFlags = kCeFrame;
         }
         h.Apdu(kReadIdentity);
         h.Close();
     }},
    {"UsbT0", Wire::Usb, Plain, "",
     [](Host& h) {
         h.Open(kUsbPort);
         ReadIdentity(h, 0);
         h.Present();
         h.Close();
     }},
    {"UsbT1ChainedWithWtx", Wire::Usb,
     [] {
         emu::FirmwareConfig c;
         c.faults.Add({emu::FaultKind::WtxRequest, 1, 1, 0});
         return c;
     },
     "",
     [](Host& h) {
         h.Open(kUsbPort);
         h.PowerUp(1);
         h.Apdu(Echo(250));
         h.Close();
     }},
    {"UsbSilentCard", Wire::Usb, Plain, "",
     [](Host& h) {
         h.Open(kUsbPort);
         h.PowerUp(0);
         if (h.firmware) h.firmware->FaultNext(emu::FaultKind::Silence, 3);
         h.Apdu(kSelectApp);
         h.Apdu(kSelectApp);
         h.Close();
     }},
};

struct ReplayCase {
    // Points into kSessions, which lasts for the whole program, so the parameters can be copied
    // freely.
    const SessionCase* session;
    emu::ReplayTiming timing;
};

// Pairs each session with both timings: nine sessions give 18 cases. The outer loop must go by
// reference, since the address of its element is kept.
std::vector<ReplayCase> AllReplays() {
    std::vector<ReplayCase> all;
    for (const SessionCase& s : kSessions)
        for (emu::ReplayTiming t : {emu::ReplayTiming::Recorded, emu::ReplayTiming::Fast})
            all.push_back({&s, t});
    return all;
}

class SessionReplay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(SessionReplay, GivesTheSameResultsAndTheSameHostFrames) {
    const SessionCase& s = *GetParam().session;
    // Recorded afresh for each case, so no recording file has to be kept in step with the library.
    const SessionRun recorded = Record(s.wire, s.config(), s.settings, s.session);
    emu::ReplayOptions options;
    options.timing = GetParam().timing;
    const SessionRun replayed = Replay(s.wire, recorded.recording, options, s.settings, s.session);
    EXPECT_EQ(replayed.said, recorded.said) << recorded.recording;
    EXPECT_EQ(replayed.frames, recorded.frames);
    // Equal results alone would not show that the recording was used up; a host that stops early
    // leaves the state at Playing.
    EXPECT_EQ(replayed.state, emu::Replay::State::Finished) << replayed.summary;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionReplay, ::testing::ValuesIn(AllReplays()), [](const auto& info) {
        // Gives names such as T0Fast and T0Recorded; without the suffix the two timings of a
        // session would clash.
        return std::string(info.param.session->name) +
               (info.param.timing == emu::ReplayTiming::Fast ? "Fast" : "Recorded");
    });

// The recording's lines, and the number of the first whose text holds `what` (0: none).
int LineWith(const std::string& recording, const std::string& what, int after = 0) {
    std::istringstream in(recording);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (n > after && line.find(what) != std::string::npos) return n;
    return 0;
}

// Counts from 1 like LineWith; a number outside the recording gives an empty text, so callers
// check the number first.
std::string LineText(const std::string& recording, int number) {
    std::istringstream in(recording);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (n == number) return line;
    return "";
}

// The recording with line `number` replaced.
std::string WithLine(const std::string& recording, int number, const std::string& text) {
    std::istringstream in(recording);
    std::string line, out;
    // `text` comes without its line break, which is added here to each line. A number that matches
    // no line leaves the lines as they were.
    for (int n = 1; std::getline(in, line); ++n)
        out += (n == number ? text : line) + "\n";
    return out;
}

// The tests below rely on this being a serial session that reads 16 bytes with READ BINARY from
// the first slot.
const SessionCase& T0Session() {
    return kSessions[0];
}

TEST(EditedRecording, AReplyChangedByHandShowsItsFault) {
    const SessionCase& s = T0Session();
    const SessionRun recorded = Record(s.wire, s.config(), s.settings, s.session);
    // The card's answer to READ BINARY becomes the status word 6A 82 (file not found), its
    // check value made again.
    const int read = LineWith(recorded.recording, "10 00 05 00 B0 00 00 10");
    // The search starts after the command's line, so it finds the reply to this command and not an
    // earlier one.
    const int reply = LineWith(recorded.recording, "< ", read);
    ASSERT_GT(read, 0);
    // The reply must be the very next line for the single replacement below to fit this command.
    ASSERT_EQ(reply, read + 1);
    // A line reads direction, time, rate, then bytes. Time and rate are kept, so only the content
    // of the reply changes.
    std::istringstream words(LineText(recorded.recording, reply));
    std::string direction, time, rate;
    words >> direction >> time >> rate;
    const std::string edited =
        "< " + time + " " + rate + " " + emu::ToHex(sim::Frame(0x01, 0x00, {0x6A, 0x82}));
    const SessionRun replayed =
        Replay(s.wire, WithLine(recorded.recording, reply, edited), {}, s.settings, s.session);

    // The expected text is the recorded one with a single call's line exchanged, so a change in
    // any other call fails the test as well.
    std::string expected = recorded.said;
    const std::string call = "Exchange_APDU 00 B0 00 00 10 -> ";
    const std::size_t at = expected.find(call);
    ASSERT_NE(at, std::string::npos);
    // The result stays 0: a card's error status word is a completed exchange, and only the bytes
    // handed out differ.
    expected.replace(at, expected.find('\n', at) - at, call + "0 6A 82");
    EXPECT_EQ(replayed.said, expected);
    EXPECT_EQ(replayed.frames, recorded.frames);
    EXPECT_EQ(replayed.state, emu::Replay::State::Finished) << replayed.summary;
}

// The same session with a READ BINARY of 8 bytes where 16 were recorded.
void ReadsEight(Host& h) {
    // The calls up to the READ BINARY must match those of the T0 session, so that the read is the
    // first frame to differ.
    h.Open(kSerialPort);
    h.PowerUp(0);
    h.Apdu(kSelectApp);
    h.Apdu(kSelectIdentity);
    h.Apdu({0x00, 0xB0, 0x00, 0x00, 0x08});
}

TEST(EditedRecording, AHostThatSendsAnotherFrameIsStoppedAtItsLine) {
    const SessionCase& s = T0Session();
    const SessionRun recorded = Record(s.wire, s.config(), s.settings, s.session);
    const int line = LineWith(recorded.recording, "10 00 05 00 B0 00 00 10");
    ASSERT_GT(line, 0);
    const SessionRun replayed = Replay(s.wire, recorded.recording, {}, s.settings, ReadsEight);
    EXPECT_EQ(replayed.state, emu::Replay::State::Differed);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // summary begins with the line number and the reason.
    EXPECT_EQ(replayed.summary.rfind("line " + std::to_string(line) +
                                         ": the host sent another frame than the recording holds",
                                     0),
              0u)
        << replayed.summary;
    // The last two bytes are the sum of the others, low byte first: 10 + 05 + B0 + 10 = D5, so D5
    // 00. With 08 for the final 10 it is CD 00.
    EXPECT_NE(replayed.summary.find("recorded: 10 00 05 00 B0 00 00 10 D5 00"), std::string::npos)
        << replayed.summary;
    EXPECT_NE(replayed.summary.find("sent:     10 00 05 00 B0 00 00 08 CD 00"), std::string::npos)
        << replayed.summary;
    // Byte 5 of the data is Le. The one further difference is the low byte of the sum, D5 against
    // CD; its high byte is 00 in both frames.
    EXPECT_NE(replayed.summary.find("differs:  data byte 5 (10 recorded, 08 sent), and 1 more "
                                    "bytes after it"),
              std::string::npos)
        << replayed.summary;
    // Nothing answers the frame that differed: the exchange fails as with a silent reader.
    EXPECT_NE(replayed.said.find("Exchange_APDU 00 B0 00 00 08 -> 22"), std::string::npos)
        << replayed.said;
}

TEST(EditedRecording, LenientReplayAnswersAnotherFrameInItsPlace) {
    const SessionCase& s = T0Session();
    const SessionRun recorded = Record(s.wire, s.config(), s.settings, s.session);
    emu::ReplayOptions lenient;
    lenient.lenient = true;
    const SessionRun replayed = Replay(s.wire, recorded.recording, lenient, s.settings, ReadsEight);
    // The recorded 16 bytes answer the 8 asked for; the host stopped before the recording's end.
    const std::string call = "Exchange_APDU 00 B0 00 00 10 -> ";
    const std::size_t at = recorded.said.find(call) + call.size();
    // Takes the rest of that call's line, the result and the 16 bytes with their status word, to
    // be looked for behind the shorter command.
    const std::string answer = recorded.said.substr(at, recorded.said.find('\n', at) - at);
    EXPECT_NE(replayed.said.find("Exchange_APDU 00 B0 00 00 08 -> " + answer), std::string::npos)
        << replayed.said;
    // The echo, GET RESPONSE and closing calls of the T0 session are still unplayed, so the replay
    // is neither finished nor stopped by a difference.
    EXPECT_EQ(replayed.state, emu::Replay::State::Playing) << replayed.summary;
}

TEST(Recording, AFileThatCannotBeWrittenChangesNoResultAndIsSaidOnce) {
    for (const SessionCase& s : kSessions) {
        SCOPED_TRACE(s.name);
        // The run without a recording is the yardstick for the failing one.
        const SessionRun plain = Record(s.wire, s.config(), s.settings, s.session, Recorded::No);
        ::testing::internal::CaptureStderr();
        const SessionRun failing =
            Record(s.wire, s.config(), s.settings, s.session, Recorded::Failing);
        // Ends the capture, which spans only the failing run, so output of the other runs cannot
        // get into the comparison.
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failing.said, plain.said);
        EXPECT_EQ(failing.frames, plain.frames);
        // Compares the whole of stderr, so a second message, or any other output, fails the test
        // too.
        EXPECT_EQ(said,
                  "qvreader: the wire recording the test's recording could not be written (the "
                  "disk is full): it stops here; the calls go on unrecorded\n");
        // Recorded or not, the session is the same.
        EXPECT_EQ(Record(s.wire, s.config(), s.settings, s.session).said, plain.said);
    }
}

// Texts that are no recording, each refused with the line that is wrong and why.
TEST(RecordingText, WhatIsNoRecordingIsRefusedNamingItsLine) {
    struct Bad {
        const char* text;
        // Only the beginning of the message, including the line number where there is one; the
        // parser may say more after it.
        const char* error;
    };
    const Bad kBad[] = {
        {"# only comments\n\n", "no line of what the host sent (lines beginning with >)"},
        {"> 0 9600 F0 00\n= 1 9600 0F\n", "line 2: a line begins with > (the host sent)"},
        {"> x 9600 F0 00\n", "line 1: the time is microseconds since the opening, not 'x'"},
        {"> 0 fast F0\n", "line 1: the rate is the line's baud or 'usb', not 'fast'"},
        {"> 0 0 F0\n", "line 1: the rate is the line's baud or 'usb', not '0'"},
        {"> 0 9600 F0 0\n", "line 1: what the host sent is bytes in hex"},
        {"> 0 9600 silence\n", "line 1: what the host sent is bytes in hex"},
        {"> 0 9600\n", "line 1: what the host sent is bytes in hex"},
        {"> 0 9600 F0\n< 5 9600 silent\n", "line 2: what came back is bytes in hex, silence"},
        {"> 0 9600 F0\n< 5 9600 line-error frame\n", "line 2: a line error names its flags"},
        {"> 0 9600 F0\n< 5 9600 silence now\n", "line 2: 'now' after silence"},
        {"> 0 9600 F0\n< 5 usb 02 0F 00 00\n", "line 2: a USB line in a recording of a serial reader (line 1)"},
        {"> 0 usb 02 F0 00 00\n< 5 usb line-error io\n", "line 2: a USB reader has no line errors"},
    };
    for (const Bad& b : kBad) {
        emu::Recording r;
        std::string error;
        EXPECT_FALSE(emu::ParseRecording(b.text, &r, &error)) << b.text;
        EXPECT_EQ(error.rfind(b.error, 0), 0u) << b.text << "\n" << error;
    }
    // Notes after a line, flags joined, hex of any spelling, and no spaces at all are read.
    emu::Recording r;
    std::string error;
    ASSERT_TRUE(emu::ParseRecording("> 0 9600 f0:00  # a note\n< 7 9600 line-error framing+parity+0x40\n"
                                    "< 9 9600 0f0002\n",
                                    &r, &error))
        << error;
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].bytes, (Bytes{0xF0, 0x00}));
    // Joined flags are combined by OR, and a bit without a name may be given in hex.
    EXPECT_EQ(r.lines[1].errors, kCeFrame | kCeRxParity | 0x40u);
    EXPECT_EQ(r.lines[2].bytes, (Bytes{0x0F, 0x00, 0x02}));
}

TEST(EditedRecording, AHostThatGoesOnPastTheRecordingIsStopped) {
    const SessionCase& s = T0Session();
    const SessionRun recorded = Record(s.wire, s.config(), s.settings, s.session);
    const SessionRun replayed = Replay(s.wire, recorded.recording, {}, s.settings, [&](Host& h) {
        s.session(h);
        // The session has already closed the port and used up the recording, so the first frame of
        // this second opening has no line to match.
        h.Open(kSerialPort);
    });
    EXPECT_EQ(replayed.state, emu::Replay::State::Differed);
    EXPECT_NE(replayed.summary.find(": the host sent a frame after the recording's last one\n  "
                                    "sent:     F0 00 04 B0 E1 00 00 85 02"),
              std::string::npos)
        << replayed.summary;
}

}  // namespace
}  // namespace qv::integration
