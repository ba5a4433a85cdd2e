// Frames over the USB reader's driver: packet layouts out, reassembly in, the driver's time-out.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace qv::test {
namespace {

constexpr std::size_t kPayload = 38;

// A frame cut into packets as the reader sends it: [count][bytes][0xFF], the last packet with
// `lastTrailer`.
std::vector<Bytes> Packets(const Bytes& frame, std::uint8_t lastTrailer = 0x00) {
    std::vector<Bytes> packets;
    for (std::size_t pos = 0; pos < frame.size(); pos += kPayload) {
        const std::size_t n = std::min(kPayload, frame.size() - pos);
        Bytes p{static_cast<std::uint8_t>(n)};
        p.insert(p.end(), frame.begin() + pos, frame.begin() + pos + n);
        p.push_back(pos + n < frame.size() ? 0xFF : lastTrailer);
        packets.push_back(p);
    }
    return packets;
}

std::vector<Bytes> Join(std::vector<Bytes> a, const std::vector<Bytes>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fails or cuts one WriteFile of the host's, counted from 1, to show what a later packet's
// failure leaves behind.
class WriteFaultOs : public sim::SimOs {
  public:
    int failWriteAt = 0;
    int shortWriteAt = 0;
    int writes = 0;
    bool WriteFile(Handle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override {
        ++writes;
        if (writes == failWriteAt) {
            *written = 0;
            return false;
        }
        const bool ok = SimOs::WriteFile(h, buffer, count, written);
        if (writes == shortWriteAt && *written > 0) --*written;
        return ok;
    }
};

struct LayoutCase {
    const char* name;
    std::size_t frameLength;
    std::vector<std::uint8_t> trailers;  // one per packet
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::uint8_t> kSixMoreThenLast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

using UsbSendLayout = OpenRowTest<LayoutCase, Wire::Usb>;

TEST_P(UsbSendLayout, FrameIsCutIntoFullPacketsAndARest) {
    const LayoutCase& c = GetParam();
    const Bytes frame = Pattern(c.frameLength, 0x40);
    std::uint32_t written = 0;
    EXPECT_EQ(Usb_Send_Packets(b.lib, b.rs().PortHandle, frame.data(),
                               static_cast<std::uint32_t>(frame.size()), &written),
              kTransportDone);
    EXPECT_EQ(written, c.frameLength);
    const std::vector<sim::TimedBytes>& packets = b.usb->packetsWritten;
    ASSERT_EQ(packets.size(), c.trailers.size());
    Bytes carried;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& p = packets[i].bytes;
        ASSERT_GE(p.size(), 3u);
        ASSERT_LE(p.size(), 40u);
        EXPECT_EQ(p[0], p.size() - 2);
        // Only the last packet may carry fewer than 38 bytes.
        if (i + 1 < packets.size()) {
            EXPECT_EQ(p[0], kPayload);
        }
        EXPECT_EQ(p.back(), c.trailers[i]);
        carried.insert(carried.end(), p.begin() + 1, p.end() - 1);
    }
    EXPECT_EQ(carried, frame);
}

INSTANTIATE_TEST_SUITE_P(Usb, UsbSendLayout,
                         ::testing::Values(LayoutCase{"Frame5", 5, {0x00}},
                                           LayoutCase{"Frame37", 37, {0x00}},
                                           LayoutCase{"Frame38", 38, {0x00}},
                                           LayoutCase{"Frame76", 76, {0xFF, 0x00}},
                                           LayoutCase{"Frame77", 77, {0xFF, 0xFF, 0x00}},
                                           LayoutCase{"Frame266", 266, kSixMoreThenLast}),
                         RowName);

TEST(UsbSend, LinkResetFrameIsOnePacket) {
    Bench b{Wire::Usb};
    ASSERT_EQ(b.Open(), QV_OK);
    b.peer.Silence();
    EXPECT_EQ(Send_Frame(b.lib, 0xF0, 0x00, 0x04, kLinkResetFrame.data() + 3, 4), QV_OK);
    ASSERT_EQ(b.usb->packetsWritten.size(), 1u);
    EXPECT_EQ(sim::ToHex(b.usb->packetsWritten[0].bytes),
              sim::ToHex(Hex("09 F0 00 04 B0 E1 00 00 85 02 00")));
}

TEST(UsbSend, SeventySevenByteFrameEndsWithAThreeBytePacket) {
    Bench b{Wire::Usb};
    ASSERT_EQ(b.Open(), QV_OK);
    const Bytes frame = Pattern(77);
    std::uint32_t written = 0;
    ASSERT_EQ(Usb_Send_Packets(b.lib, b.rs().PortHandle, frame.data(), 77, &written),
              kTransportDone);
    ASSERT_EQ(b.usb->packetsWritten.size(), 3u);
    EXPECT_EQ(b.usb->packetsWritten[2].bytes, Hex("01 4C 00"));
}

struct WriteFaultCase {
    const char* name;
    int failAt, shortAt;    // which packet write fails or comes up one byte short
    std::uint32_t written;  // frame bytes counted as taken
};

void PrintTo(const WriteFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbWriteFault : public ::testing::TestWithParam<WriteFaultCase> {
  protected:
    void SetUp() override {
        usb = &os.AddUsb(kPortDirectory[kUsb1Slot - 1].DevicePath, &peer);
        ASSERT_EQ(OpenSlot(lib, kUsb1Slot), QV_OK);
        os.failWriteAt = GetParam().failAt;
        os.shortWriteAt = GetParam().shortAt;
    }
    WriteFaultOs os;
    Library lib{os, SuiteReceiveMode()};
    sim::ScriptedPeer peer;
    sim::UsbDevice* usb = nullptr;
};

// A frame of 77 bytes goes as three packets; whichever fails ends the frame there.
TEST_P(UsbWriteFault, PacketsBeforeTheFailureStayWritten) {
    const WriteFaultCase& c = GetParam();
    const Bytes frame = Pattern(77);
    std::uint32_t written = 99;
    EXPECT_EQ(Usb_Send_Packets(lib, lib.rs.PortHandle, frame.data(), 77, &written),
              TransportResult::Failed(QV_USB_WRITE_FAILED));
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(os.writes, std::max(c.failAt, c.shortAt));
    if (c.failAt != 0) {
        EXPECT_TRUE(usb->framesWritten.empty());
    }
}

TEST_P(UsbWriteFault, SendFrameGives33) {
    const Bytes data = Pattern(72);
    EXPECT_EQ(Send_Frame(lib, 0x10, 0x00, 72, data.data(), 72), QV_USB_WRITE_FAILED);
    EXPECT_EQ(os.writes, std::max(GetParam().failAt, GetParam().shortAt));
}

INSTANTIATE_TEST_SUITE_P(Usb, UsbWriteFault,
                         ::testing::Values(WriteFaultCase{"FirstFails", 1, 0, 0},
                                           WriteFaultCase{"SecondFails", 2, 0, 38},
                                           WriteFaultCase{"LastFails", 3, 0, 76},
                                           WriteFaultCase{"FirstShort", 0, 1, 0},
                                           WriteFaultCase{"LastShort", 0, 3, 76}),
                         RowName);

struct ReassemblyCase {
    const char* name;
    std::vector<Bytes> packets;
    TransportResult result;
    Bytes rx;          // what the buffer holds afterwards
    std::size_t left;  // packets the driver still holds
    bool failRead = false;
    bool timeoutFailsRead = false;
};

void PrintTo(const ReassemblyCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kNextFramePacket = Hex("07 0F 00 02 90 00 A1 00 00");
constexpr TransportResult kBadPacket = TransportResult::Failed(QV_USB_BAD_PACKET);
constexpr TransportResult kShortRead = TransportResult::Failed(QV_USB_SHORT_READ);
constexpr TransportResult kReadFailed = TransportResult::Failed(QV_USB_READ_FAILED);

const ReassemblyCase kReassembly[] = {
    {"OnePacket", {Hex("03 AA BB CC 00")}, kTransportDone, Hex("AA BB CC"), 0},
    {"StopsAtTheLastPacket",
     {Hex("02 AA BB FF"), Hex("01 CC 00"), Hex("01 DD 00")},
     kTransportDone,
     Hex("AA BB CC"),
     1},
    {"EmptyLastPacketEndsTheFrame",
     {Hex("02 AA BB FF"), Hex("00 00"), Hex("01 DD 00")},
     kTransportDone,
     Hex("AA BB"),
     1},
    {"EmptyPacketAlone", {Hex("00 00")}, kTransportDone, {}, 0},
    {"EmptyPacketWithMoreToCome", {Hex("00 FF"), Hex("01 AA 00")}, kTransportDone, Hex("AA"), 0},
    {"Trailer01MeansMore", {Hex("01 AA 01"), Hex("01 BB 00")}, kTransportDone, Hex("AA BB"), 0},
    {"FullPacket", Packets(Pattern(38)), kTransportDone, Pattern(38), 0},
    {"Count39", {Cat({Hex("27"), Pattern(38), Hex("00")})}, kBadPacket, {}, 0},
    {"OneByteRead", {Hex("05")}, kShortRead, {}, 0},
    {"EmptyRead", {Bytes{}}, kShortRead, {}, 0},
    {"NothingWithinTheTimeout", {}, kShortRead, {}, 0},
    // A packet shorter than its count: the bytes it lacks are not frame bytes.
    {"ShortPacket", {Hex("05 AA BB")}, kShortRead, {}, 0},
    {"ShortPacketAfterAGoodOne",
     {Hex("02 AA BB FF"), Hex("05 CC 00")},
     kShortRead,
     Hex("AA BB"),
     0},
    {"FailedRead", {Hex("01 AA 00")}, kReadFailed, {}, 1, true},
    {"ReadFailsAtTheTimeout", {}, kReadFailed, {}, 0, false, true},
    // The buffer holds seven full packets and four bytes more.
    {"Exactly270Bytes", Packets(Pattern(270)), kTransportDone, Pattern(270), 0},
    {"Past270InTheLastPacket", Join(Packets(Pattern(271)), {kNextFramePacket}), kBadPacket,
     Pattern(266), 1},
    {"Past270RestOfFrameDropped", Join(Packets(Pattern(380)), {kNextFramePacket}), kBadPacket,
     Pattern(266), 1},
    {"NoLastPacketFullOnes", Packets(Pattern(760), 0xFF), kBadPacket, Pattern(266), 4},
    {"NoLastPacketSmallOnes", std::vector<Bytes>(20, Hex("01 AA FF")), kBadPacket, Bytes(16, 0xAA),
     4},
};

using UsbReassembly = OpenRowTest<ReassemblyCase, Wire::Usb>;

TEST_P(UsbReassembly, FillsTheBufferWithOneFrame) {
    const ReassemblyCase& c = GetParam();
    b.rs().RxCount = 3;  // whatever the last reply left is gone
    for (const Bytes& p : c.packets)
        b.usb->QueuePacket(b.os.NowUs(), p);
    b.usb->failNextRead = c.failRead;
    b.usb->timeoutFailsRead = c.timeoutFailsRead;
    EXPECT_EQ(Usb_Receive_Packets(b.lib, b.rs().PortHandle), c.result);
    EXPECT_EQ(sim::ToHex(Bytes(b.rs().RxBuffer, b.rs().RxBuffer + b.rs().RxCount)),
              sim::ToHex(c.rx));
    EXPECT_EQ(b.usb->rx.size(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Usb, UsbReassembly, ::testing::ValuesIn(kReassembly), RowName);

// 256 data bytes and the status word: a 263-byte frame in seven packets, decoded whole.
TEST(UsbReceive, LongestReplyComesInSevenPackets) {
    Bench b{Wire::Usb};
    ASSERT_EQ(b.Open(), QV_OK);
    const Bytes data = Cat({Pattern(256), Hex("90 00")});
    b.Deliver(Frame(0x0F, 0x08, data), 2);
    EXPECT_EQ(b.usb->rx.size(), 7u);
    b.rs().FrameAddr = 0xF0;
    ReplyBox box;
    std::uint8_t header[3] = {};
    EXPECT_EQ(Receive_Frame(b.lib, header, box.reply), QV_OK);
    EXPECT_EQ(box.reply.Length, 258);
    EXPECT_EQ(box.Data(), data);
    EXPECT_TRUE(b.usb->rx.empty());
}

// A device that trickles a frame: its packets share the receive's time-out of 10 s (not 10 s
// each), and the driver has that time-out again for the next receive.
struct TrickleCase {
    const char* name;
    std::uint32_t intervalMs;  // between the packets, the first one included
    int packets;               // the last one ends the frame
    TransportResult result;
    std::uint64_t elapsedMs;  // the receive's virtual time, the clock's own reads left out
};
void PrintTo(const TrickleCase& c, std::ostream* os) {
    *os << c.name;
}

class UsbTrickle : public ::testing::TestWithParam<TrickleCase> {};

TEST_P(UsbTrickle, PacketsOfOneFrameShareTheReceivesTimeOut) {
    const TrickleCase& c = GetParam();
    Bench b{Wire::Usb};
    ASSERT_EQ(b.Open(), QV_OK);
    Usb_Set_Timeout(b.lib, 10000);
    const std::uint64_t start = b.os.NowUs();
    for (int i = 1; i <= c.packets; ++i)
        b.usb->QueuePacket(start + std::uint64_t{c.intervalMs} * 1000 * i,
                           {0x01, 0xAA, static_cast<std::uint8_t>(i < c.packets ? 0xFF : 0x00)});

    EXPECT_EQ(Usb_Receive_Packets(b.lib, b.rs().PortHandle), c.result);

    const std::uint64_t elapsedMs = (b.os.NowUs() - start) / 1000;
    EXPECT_GE(elapsedMs, c.elapsedMs);
    EXPECT_LE(elapsedMs, c.elapsedMs + c.packets) << "virtual ms";
    EXPECT_EQ(b.usb->readTimeoutMs, 10000u);
}

INSTANTIATE_TEST_SUITE_P(
    Usb, UsbTrickle,
    ::testing::Values(TrickleCase{"EveryPacketJustWithinItsOwnTimeOut", 9900, 16,
                                  TransportResult::Failed(QV_USB_SHORT_READ), 10000},
                      TrickleCase{"WholeFrameWithinTheTimeOut", 3000, 3, kTransportDone, 9000}),
    RowName);

// A device just opened reads with its driver's own time-out, whatever another device was given:
// the packets of its first reply are not held to that one.
TEST(UsbReceive, NewDeviceIsNotHeldToAnotherDevicesTimeOut) {
    Bench b{Wire::Usb};
    b.rs().UsbTimeoutMs = 50;
    ASSERT_EQ(b.Open(), QV_OK);
    const std::uint64_t start = b.os.NowUs();
    b.usb->QueuePacket(start + 100'000, Hex("01 AA FF"));
    b.usb->QueuePacket(start + 200'000, Hex("01 BB 00"));
    EXPECT_EQ(Usb_Receive_Packets(b.lib, b.rs().PortHandle), kTransportDone);
    EXPECT_EQ(b.rs().RxCount, 2u);
    EXPECT_TRUE(b.usb->timeoutsSet.empty());
}

// The time-out travels as four bytes, low byte first; the driver's refusal is not reported.
TEST(UsbSetTimeout, SendsFourLittleEndianBytesAndAlwaysSucceeds) {
    for (const bool rejected : {false, true}) {
        SCOPED_TRACE(rejected);
        Bench b{Wire::Usb};
        ASSERT_EQ(b.Open(), QV_OK);
        b.usb->readTimeoutMs = 700;
        b.usb->failIoctl = rejected;
        EXPECT_EQ(Usb_Set_Timeout(b.lib, 0x00012345), kTransportDone);
        ASSERT_EQ(b.usb->timeoutsSet.size(), 1u);
        EXPECT_EQ(b.usb->timeoutsSet[0], 0x00012345u);
        EXPECT_EQ(b.usb->readTimeoutMs, rejected ? 700u : 0x00012345u);
    }
}

}  // namespace
}  // namespace qv::test
