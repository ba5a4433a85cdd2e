// The library on a SimOs with the reader emulator behind COM1 or the first USB reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "card/card.h"
#include "card_app_layout.h"
#include "emulator_peer.h"
#include "interface/interface.h"
#include "ports/ports.h"
#include "receive_mode_fixture.h"
#include "sim_os.h"

namespace qv::integration {

using Bytes = std::vector<std::uint8_t>;

enum class Wire { Serial, Usb };

inline constexpr std::int32_t kSerialPort = 1;  // COM1
inline constexpr std::int32_t kUsbPort = 5;     // the first USB reader
inline const Bytes kSwOk = {0x90, 0x00};

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes EchoPattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = emu::app::EchoPattern(i);
    return b;
}

class ReaderBench {
  public:
    explicit ReaderBench(emu::FirmwareConfig config = {}, Wire wire = Wire::Serial)
        : peer(std::move(config)), wire_(wire) {
        if (wire == Wire::Serial)
            serial = &os.AddSerial("COM1", &peer);
        else
            usb = &os.AddUsb("\\\\.\\QvUsbReader-0", &peer);
    }
    ReaderBench(const ReaderBench&) = delete;
    ReaderBench& operator=(const ReaderBench&) = delete;

    sim::SimOs os;
    emu::EmulatorPeer peer;
    Library lib{os, test::SuiteReceiveMode()};
    sim::SerialDevice* serial = nullptr;
    sim::UsbDevice* usb = nullptr;

    emu::Firmware& firmware() { return peer.firmware(); }

    // What a reader moved to another rate leaves behind for the next open.
    void StoreSpeed(const std::string& line) { os.SetSettingsText("[Speed]\n" + line + "\n"); }
    std::string SettingsText() const { return os.SettingsText(); }

    ResultCode Open() { return InitCom(lib, wire_ == Wire::Serial ? kSerialPort : kUsbPort, 0); }

    // Selects the slot's interface (0 or 1) and powers its card; the answer or empty.
    ResultCode PowerUp(std::int32_t ifd, Bytes* answer) {
        const ResultCode s = Set_IFD(lib, ifd);
        if (s != 0) return s;
        std::uint8_t buf[512] = {};
        std::int32_t n = 0;
        const ResultCode r = ICC_Power_Up(lib, buf, &n);
        answer->assign(buf, buf + (r == QV_OK && n > 0 && n <= 512 ? n : 0));
        return r;
    }

    ResultCode Apdu(const Bytes& command, Bytes* response) {
        std::uint8_t buf[kApduResponseStorage] = {};
        std::int32_t n = -1;
        const ResultCode r =
            Exchange_APDU(lib, command.data(), static_cast<std::int32_t>(command.size()), buf, &n);
        response->assign(buf, buf + (n > 0 && n <= kApduResponseStorage ? n : 0));
        return r;
    }

    std::uint8_t Present() {
        std::uint8_t present = 0xAA;
        EXPECT_EQ(Check_Card_Insert(lib, &present), QV_OK);
        return present;
    }

  private:
    Wire wire_;
};

// An open reader with the card of an interface powered: 0 the T=0 card in slot 1, 1 the T=1
// card in slot 2.
class PoweredBench : public ReaderBench {
  public:
    explicit PoweredBench(std::int32_t ifd, emu::FirmwareConfig config = {},
                          Wire wire = Wire::Serial)
        : ReaderBench(std::move(config), wire) {
        EXPECT_EQ(Open(), QV_OK);
        Bytes atr;
        EXPECT_EQ(PowerUp(ifd, &atr), QV_OK);
        EXPECT_FALSE(atr.empty());
    }
};

}  // namespace qv::integration
