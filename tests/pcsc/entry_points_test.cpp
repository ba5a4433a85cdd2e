// The entry points as pcscd calls them, on readers over SimOs: what the caller's lengths say
// on the way in and on the way out, and which Luns name a channel at all.
#include <gtest/gtest.h>

#include <reader.h>

#include <memory>
#include <string>

#include "atr.h"
#include "card_app_layout.h"
#include "sim_readers.h"

namespace qv::pcsc::test {
namespace {

constexpr DWORD kStale = 77;  // a length left from an earlier call

Bytes Echo(std::uint8_t n) {
    return {0x00, emu::app::kInsEcho, 0x00, 0x00, n};
}

class DriverEntryPoints : public ::testing::Test {
  protected:
    void SetUp() override {
        com1 = &machine.Add("COM1");
        ASSERT_EQ(machine.Open(Lun(0, 1), "qvreader:COM1"), IFD_SUCCESS);
        ASSERT_EQ(machine.Open(Lun(0, 2), "qvreader:COM1"), IFD_SUCCESS);
    }
    SimMachine machine;
    SimPort* com1 = nullptr;
};

// The ATR in a heap buffer of exactly the room the caller says it has, so that the sanitizer
// sees a byte written past it.
TEST_F(DriverEntryPoints, PowerUpHonoursTheRoomForTheAtr) {
    const Bytes atr = emu::DefaultT0Atr();
    ASSERT_GT(atr.size(), 4u);
    auto small = std::make_unique<UCHAR[]>(4);
    DWORD length = 4;
    EXPECT_EQ(IFDHPowerICC(Lun(0, 1), IFD_POWER_UP, small.get(), &length),
              IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 0u);
    EXPECT_FALSE(com1->peer.firmware().Powered(1)) << "a card powered that the caller never got";
    Bytes value;
    EXPECT_EQ(Capability(Lun(0, 1), TAG_IFD_ATR, &value), IFD_SUCCESS);
    EXPECT_TRUE(value.empty());

    auto exact = std::make_unique<UCHAR[]>(atr.size());
    length = static_cast<DWORD>(atr.size());
    ASSERT_EQ(IFDHPowerICC(Lun(0, 1), IFD_RESET, exact.get(), &length), IFD_SUCCESS);
    EXPECT_EQ(Bytes(exact.get(), exact.get() + length), atr);

    length = kStale;
    EXPECT_EQ(IFDHPowerICC(Lun(0, 1), IFD_POWER_UP, nullptr, &length), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(length, 0u);
    length = kStale;
    EXPECT_EQ(IFDHPowerICC(Lun(0, 1), IFD_POWER_DOWN, exact.get(), &length), IFD_SUCCESS);
    EXPECT_EQ(length, 0u) << "a power-down gives no ATR";
}

// Each entry point that hands back bytes, on a Lun that names no open channel: an error, and
// a length of 0 whatever the caller left there.
struct NoChannelCase {
    const char* name;
    DWORD lun;
};

class DriverEntryPointsNoChannel : public DriverEntryPoints,
                                   public ::testing::WithParamInterface<NoChannelCase> {};

TEST_P(DriverEntryPointsNoChannel, FailsWithNothingHandedBack) {
    const DWORD lun = GetParam().lun;
    UCHAR buffer[300] = {};
    DWORD length = kStale;
    EXPECT_NE(IFDHPowerICC(lun, IFD_POWER_UP, buffer, &length), IFD_SUCCESS);
    EXPECT_EQ(length, 0u) << "IFDHPowerICC";

    const Bytes apdu = Echo(4);
    length = kStale;
    SCARD_IO_HEADER pci{};
    EXPECT_NE(IFDHTransmitToICC(lun, pci, const_cast<PUCHAR>(apdu.data()),
                                static_cast<DWORD>(apdu.size()), buffer, &length, nullptr),
              IFD_SUCCESS);
    EXPECT_EQ(length, 0u) << "IFDHTransmitToICC";

    length = kStale;
    EXPECT_NE(IFDHGetCapabilities(lun, TAG_IFD_ATR, &length, buffer), IFD_SUCCESS);
    EXPECT_EQ(length, 0u) << "IFDHGetCapabilities";

    length = kStale;
    EXPECT_NE(IFDHControl(lun, CM_IOCTL_GET_FEATURE_REQUEST, nullptr, 0, buffer, sizeof buffer,
                          &length),
              IFD_SUCCESS);
    EXPECT_EQ(length, 0u) << "IFDHControl";

    EXPECT_NE(IFDHICCPresence(lun), IFD_ICC_PRESENT);
    EXPECT_NE(IFDHSetProtocolParameters(lun, SCARD_PROTOCOL_T0, 0, 0, 0, 0), IFD_SUCCESS);
    EXPECT_NE(IFDHCloseChannel(lun), IFD_SUCCESS);
    // Reader 0's channels are all still there.
    EXPECT_EQ(IFDHICCPresence(Lun(0, 1)), IFD_ICC_PRESENT);
    EXPECT_EQ(IFDHICCPresence(Lun(0, 2)), IFD_ICC_PRESENT);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverEntryPointsNoChannel,
    ::testing::Values(NoChannelCase{"anotherReader", Lun(3, 1)},
                      NoChannelCase{"aThirdSlot", Lun(0, 3)},
                      // Cut to 32 bits each of these is one of reader 0's channels.
                      NoChannelCase{"above32Bits", (DWORD{1} << 32) | Lun(0, 1)},
                      NoChannelCase{"topBitOnly", (DWORD{1} << 63) | Lun(0, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

// A Lun above 32 bits opens nothing, whether cut to 32 bits it would name one of reader 0's
// open channels or a reader not open yet.
TEST_F(DriverEntryPoints, ALunWiderThan32BitsOpensNoChannel) {
    SimPort& com2 = machine.Add("COM2");
    const DWORD wide = DWORD{1} << 32;
    EXPECT_NE(machine.Open(wide | Lun(0, 1), "qvreader:COM1"), IFD_SUCCESS);
    EXPECT_NE(machine.Open(wide | Lun(1, 1), "qvreader:COM2"), IFD_SUCCESS);
    EXPECT_FALSE(com2.device.open) << "the port of a refused channel was opened";
    EXPECT_EQ(IFDHICCPresence(Lun(1, 1)), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(IFDHICCPresence(Lun(0, 1)), IFD_ICC_PRESENT);
}

TEST_F(DriverEntryPoints, AfterCloseNothingIsHandedBack) {
    ASSERT_EQ(Power(Lun(0, 1), IFD_POWER_UP), IFD_SUCCESS);
    ASSERT_EQ(IFDHCloseChannel(Lun(0, 1)), IFD_SUCCESS);
    UCHAR buffer[300] = {};
    DWORD length = kStale;
    EXPECT_EQ(IFDHPowerICC(Lun(0, 1), IFD_POWER_UP, buffer, &length), IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(length, 0u);
    const Bytes apdu = Echo(4);
    length = kStale;
    SCARD_IO_HEADER pci{};
    EXPECT_EQ(IFDHTransmitToICC(Lun(0, 1), pci, const_cast<PUCHAR>(apdu.data()),
                                static_cast<DWORD>(apdu.size()), buffer, &length, nullptr),
              IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(IFDHCloseChannel(Lun(0, 1)), IFD_COMMUNICATION_ERROR) << "closed twice";
    // The other slot keeps the port.
    EXPECT_EQ(IFDHICCPresence(Lun(0, 2)), IFD_ICC_PRESENT);
    ASSERT_EQ(IFDHCloseChannel(Lun(0, 2)), IFD_SUCCESS);
    EXPECT_FALSE(com1->device.open);
}

TEST_F(DriverEntryPoints, CapabilitiesWithoutRoomGiveNothing) {
    DWORD length = kStale;
    EXPECT_EQ(IFDHGetCapabilities(Lun(0, 1), TAG_IFD_SLOTS_NUMBER, &length, nullptr),
              IFD_COMMUNICATION_ERROR);
    EXPECT_EQ(length, 0u);
    UCHAR byte = 0;
    length = 0;
    EXPECT_EQ(IFDHGetCapabilities(Lun(0, 1), TAG_IFD_SLOTS_NUMBER, &length, &byte),
              IFD_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(IFDHGetCapabilities(Lun(0, 1), TAG_IFD_SLOTS_NUMBER, nullptr, &byte),
              IFD_COMMUNICATION_ERROR);
}

}  // namespace
}  // namespace qv::pcsc::test
