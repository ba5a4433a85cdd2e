// The reader's own commands: class B0, sent to address F0.
#include "firmware.h"
#include "firmware_slot.h"

namespace qv::emu {

namespace {
constexpr std::uint8_t kClass = 0xB0;
constexpr std::uint8_t kInsCardStatus = 0x00;
constexpr std::uint8_t kInsPowerUp = 0x02;
constexpr std::uint8_t kInsPowerDown = 0x03;
constexpr std::uint8_t kInsActivate = 0x09;
constexpr std::uint8_t kInsSetBaud = 0x0A;
constexpr std::uint8_t kInsReaderInfo = 0x31;
constexpr std::uint8_t kInsLinkReset = 0xE1;

constexpr std::uint8_t kPowerUpAsync = 0x01;
constexpr std::uint8_t kPowerUpMemory = 0x02;

// Card status byte 1, of the slot the status speaks for.
constexpr std::uint8_t kStatusPowered = 0x01;
constexpr std::uint8_t kStatusNoCard = 0x02;

// Card type 1 is slot 1, every other card type slot 2.
int SlotOfCardType(std::uint8_t tt) {
    return tt == 1 ? 1 : 2;
}
// Power-down names its slot by 0 or 1 for slot 1 (the host sends the slot selector 0 or the
// card type 1), anything else for slot 2.
int SlotOfPowerDown(std::uint8_t pp) {
    return pp <= 1 ? 1 : 2;
}
}  // namespace

// The caller has already checked for five bytes, so c[2] and c[3] exist. On any refusal after the
// mode check, an exchange with this slot has already been ended.
Firmware::Reply Firmware::PowerUp(const Bytes& c) {
    const std::uint8_t mode = c[2];
    const int slot = SlotOfCardType(c[3]);
    // Set before the mode is checked, so even a power-up refused for its mode decides which slot a
    // later activate command looks at.
    currentSlot_ = slot;
    Slot& s = At(slot);
    // The frame isn't passed in here, so the reply address comes from F0, the address the reader's
    // own commands are sent to.
    const std::uint8_t to = SwapNibbles(0xF0);
    if (mode != kPowerUpAsync && mode != kPowerUpMemory) return Report(to, sw::kWrongP1P2);
    EndExchangeWith(slot);
    if (!s.present) return Report(to, report::kNoCard);
    const bool wantsAtr = mode == kPowerUpAsync;
    // The mode must fit the kind of card: an asynchronous power-up wants a processor card, a
    // memory power-up any other. A mismatch also leaves the slot unpowered, even if it was powered
    // before.
    if (wantsAtr != s.IsProcessor()) {
        s.powered = false;
        return Report(to, report::kRefused);
    }
    if (!PowerOn(s)) return Report(to, report::kRefused);
    Reply r = Report(to, sw::kOk);
    r.data = wantsAtr ? s.atr : MemoryIdentification(s.profile.memoryId, config_.layout);
    // The 90 00 belongs to the data, after the ATR or the identification bytes, and comes on top
    // of the status in the report itself.
    r.data.insert(r.data.end(), {0x90, 0x00});
    return r;
}

Firmware::Reply Firmware::ReaderCommand(const LinkFrame& f) {
    const Bytes& c = f.data;
    const std::uint8_t to = SwapNibbles(f.addr);
    // Four bytes is the shortest command, the link reset; the check also covers the reads of c[0]
    // and c[1] below.
    if (c.size() < 4) return Report(to, sw::kWrongLength);
    if (c[0] != kClass) return Report(to, sw::kClaNotSupported);
    switch (c[1]) {
        case kInsLinkReset:
            if (c.size() != 4) return Report(to, sw::kWrongLength);
            // 0 is neither slot number, so no slot is in an exchange afterwards. Power and the
            // current slot stay as they are.
            exchangeSlot_ = 0;
            return Report(to, sw::kOk);
        case kInsCardStatus: {
            if (c.size() != 5) return Report(to, sw::kWrongLength);
            const Slot& s = At(StatusSpeaksFor());
            Reply r = Report(to, sw::kOk);
            // Presence covers both slots, while the flags byte covers only the slot the status
            // speaks for. With cards in both slots and that one unpowered, the data is 03 00 90
            // 00.
            const std::uint8_t both =
                static_cast<std::uint8_t>((At(1).present ? 0x01 : 0) | (At(2).present ? 0x02 : 0));
            const std::uint8_t flags = !s.present ? kStatusNoCard : s.powered ? kStatusPowered : 0;
            r.data = {both, flags, 0x90, 0x00};
            return r;
        }
        case kInsPowerUp:
            if (c.size() != 5) return Report(to, sw::kWrongLength);
            return PowerUp(c);
        case kInsPowerDown: {
            if (c.size() != 5) return Report(to, sw::kWrongLength);
            const int slot = SlotOfPowerDown(c[3]);
            // Must come before powered is cleared, since the test reads it: an external card is
            // told only when it was really on.
            if (At(slot).IsExternal() && At(slot).powered) At(slot).profile.external->PowerDown();
            At(slot).powered = false;
            EndExchangeWith(slot);
            return Report(to, sw::kOk);
        }
        case kInsActivate: {
            if (c.size() != 5) return Report(to, sw::kWrongLength);
            const Slot& s = At(currentSlot_);
            if (!s.present) return Report(to, report::kNoCard);
            if (!s.powered) return Report(to, report::kNotPowered);
            return Report(to, sw::kOk);
        }
        case kInsSetBaud: {
            // B0 0A 00 00 01 ii, and a trailing Le 00 when the host built it after T=1.
            const bool shape = (c.size() == 6 || (c.size() == 7 && c[6] == 0x00)) && c[4] == 1;
            // The shape test comes first because c[5] is read next; the limit of 7 then keeps the
            // index inside the eight rates a selector can name.
            if (!shape) return Report(to, sw::kWrongLength);
            if (c[5] > 7) return Report(to, sw::kWrongP1P2);
            Reply r = Report(to, sw::kOk);
            r.newBaud = kBaudTable[c[5]];
            return r;
        }
        case kInsReaderInfo: {
            if (c.size() != 5) return Report(to, sw::kWrongLength);
            Reply r = Report(to, sw::kOk);
            r.data = ReaderInformation(config_.layout);
            r.data.insert(r.data.end(), {0x90, 0x00});
            return r;
        }
        default:
            return Report(to, sw::kInsNotSupported);
    }
}

}  // namespace qv::emu
