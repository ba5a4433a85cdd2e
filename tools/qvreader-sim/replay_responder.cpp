/*
 * Answers the host from a recording instead of an emulated reader. Make_Replay reads and parses
 * the recording, checks that it fits the kind of line chosen, and hands it to a ReplayResponder.
 * From then on each piece of host bytes goes to the Replay object, whose bursts are returned for
 * sending and whose state decides when the run stops and with which exit status. Notes and the
 * trace go to stderr.
 */
#include <cstdio>
#include <fstream>
#include <sstream>

#include "replay.h"
#include "responder.h"

namespace qv::simtool {

namespace {

using qv::emu::LineKind;
using qv::emu::Replay;

// A recording larger than this is no reader's session.
constexpr std::streamoff kLongestRecording = 256 * 1024 * 1024;

class ReplayResponder : public Responder {
  public:
    ReplayResponder(const Options& o, qv::emu::Recording r)
        : file_(o.replayPath), trace_(o.trace), replay_(std::move(r), o.replay) {}

    std::vector<qv::emu::Burst> OnHostBytes(std::uint64_t atUs, const std::uint8_t* data,
                                            std::size_t n, std::uint32_t hostBaud) override {
        std::vector<qv::emu::Burst> out = replay_.OnHostBytes(atUs, data, n, hostBaud);
        // A pseudo-terminal or a socket cannot fail the host's read: the host meets a silence
        // there instead (said when the replay starts).
        replay_.TakeFaults();
        // Taken after the bytes are handled, so the notes that these bytes caused are printed with
        // them.
        for (const std::string& note : replay_.TakeNotes())
            std::fprintf(stderr, "qvreader-sim: replay: %s\n", note.c_str());
        if (trace_) {
            // Microseconds shown as milliseconds: 1500 becomes 1.500.
            std::fprintf(stderr, "%12.3f ms  host     %s\n", static_cast<double>(atUs) / 1000.0,
                         qv::emu::ToHex(data, n).c_str());
            for (const qv::emu::Burst& b : out)
                std::fprintf(stderr, "%12.3f ms  replay   %s\n",
                             static_cast<double>(b.atUs) / 1000.0,
                             qv::emu::ToHex(b.bytes).c_str());
        }
        return out;
    }
    std::uint32_t LineBaud(std::uint64_t) const override {
        const std::uint32_t baud = replay_.LineBaud();
        // A rate of 0 from the replay falls back to 9600, as it does in OutputQueue::AddSerial.
        return baud ? baud : 9600;
    }
    // Each burst is sent as one packet, not cut again, so the packet bounds the replay gives are
    // kept.
    bool RawPackets() const override { return true; }
    void OnCardSignal(int) override {
        std::fprintf(stderr, "qvreader-sim: a replay has no card to take out: the recording "
                             "says what the reader answers\n");
    }
    // A finished replay does not end the run: a host frame after the recording's last still has to
    // be noticed as a difference.
    bool Done() const override { return replay_.state() == Replay::State::Differed; }
    int Finish() override {
        std::fprintf(stderr, "qvreader-sim: replay of %s: %s\n", file_.c_str(),
                     replay_.Summary().c_str());
        switch (replay_.state()) {
            case Replay::State::Finished:
                return kExitReplayed;
            case Replay::State::Differed:
                return kExitReplayDiffered;
            // Whatever is neither finished nor differed counts as a run that ended before its
            // recording.
            default:
                return kExitReplayUnfinished;
        }
    }

  private:
    std::string file_;
    bool trace_;
    Replay replay_;
};

}  // namespace

std::unique_ptr<Responder> Make_Replay(const Options& o, std::string* error) {
    std::ifstream in(o.replayPath, std::ios::binary);
    if (!in) {
        *error = o.replayPath + ": cannot be read";
        return nullptr;
    }
    in.seekg(0, std::ios::end);
    // Checked before the text is read into memory. The limit is 268,435,456 bytes, and a file of
    // just that size is still taken.
    if (in.tellg() > kLongestRecording) {
        *error = o.replayPath + ": too long for a recording";
        return nullptr;
    }
    // Back to the start, since the size was found by moving to the end and the read below begins
    // where the stream stands.
    in.seekg(0);
    std::ostringstream text;
    text << in.rdbuf();
    qv::emu::Recording r;
    std::string why;
    if (!qv::emu::ParseRecording(text.str(), &r, &why)) {
        *error = o.replayPath + ": " + why;
        return nullptr;
    }
    const bool usbLine = !o.usbPath.empty();
    // Serial and USB recordings are not interchangeable, so the mismatch is refused here with the
    // option that would fit.
    if (r.usb != usbLine) {
        *error = o.replayPath + " is a recording of a " + (r.usb ? "USB" : "serial") +
                 " reader: replay it with " + (r.usb ? "--usb PATH" : "--serial PATH");
        return nullptr;
    }
    // Said once for each such line before the replay begins, because OnHostBytes drops the faults
    // without a word.
    for (const qv::emu::RecordedLine& l : r.lines) {
        if (l.kind == LineKind::LineError || l.kind == LineKind::ReadFailed)
            std::fprintf(stderr,
                         "qvreader-sim: %s line %d: a failed read cannot be made on a %s; the "
                         "host meets a silence there instead\n",
                         o.replayPath.c_str(), l.number,
                         r.usb ? "packet socket" : "pseudo-terminal");
    }
    // The recording is moved away here, so every check and message that reads it has to come
    // before.
    return std::make_unique<ReplayResponder>(o, std::move(r));
}

}  // namespace qv::simtool
