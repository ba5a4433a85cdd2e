// The small application that both emulated processor cards (T=0 and T=1) carry, so that
// tests and the command-line tool can address it by name.
//
//   MF 3F00
//   |-- EF 2F01  read-only, 8 bytes: "QVSIM MF"
//   `-- DF 7F10  the application, also selected by its AID F0 51 56 53 49 4D 01
//       |-- EF 0101  read-only, 16 bytes: the card's identity text
//       `-- EF 0102  readable and updatable, 300 bytes, byte i starts as i mod 256; what is
//                    written stays until the emulator ends (power cycles keep it)
//
// Commands (CLA 00; another class gives 6E 00, an unknown INS 6D 00):
//   SELECT        00 A4 P1 P2 Lc id [Le]: P1 00 or 02 by two-byte file id (searched in the
//                 current DF; 3F00 always), P1 04 by AID (exact match); P2 00 or 04 returns
//                 the FCI when an Le is sent, P2 0C returns none. Unknown file: 6A 82.
//   READ BINARY   00 B0 off_hi off_lo Le: Le bytes from the offset; Le 00 reads what is left,
//                 at most 256; more than is left gives 6C xx (xx = what is left); an offset
//                 at or past the end 6B 00; no EF selected 69 86; P1 bit 0x80 (SFI) 6A 81.
//   UPDATE BINARY 00 D6 off_hi off_lo Lc data: writes; read-only file 69 82; past the end
//                 6A 84 (offset beyond the end 6B 00).
//   GET CHALLENGE 00 84 00 00 Le: Le bytes (Le 00: 256) from the emulator's seeded generator.
//   ECHO          00 EE 00 00 ...: case 1 -> 90 00; case 2 with Le n -> n bytes of the echo
//                 pattern (byte i = i mod 256); case 3 -> 90 00; case 4 -> the data it was
//                 sent, cut to Le. An Le of 00 asks for 256 bytes: 00 EE 00 00 00 gives 256
//                 pattern bytes (a case-1 command goes out with that P3 too), and a T=1
//                 case-3 command, which carries a trailing Le 00, gets its data back.
//                 00 EE 01 nn Le: the card holds exactly nn bytes of the pattern (nn 00: 256);
//                 Le 00 takes them all, another Le than nn gives 6C nn: the wrong-Le path.
//   GET RESPONSE  00 C0 00 00 Le (T=0 card only): the data a case-4 command left behind its
//                 61 xx; Le less than held gives Le bytes and 61 (rest), more gives 6C xx.
// The T=0 card answers every case-4 command that has data to return with 61 xx.
#pragma once

#include <cstdint>

namespace qv::emu::app {

inline constexpr std::uint8_t kAid[] = {0xF0, 0x51, 0x56, 0x53, 0x49, 0x4D, 0x01};

inline constexpr std::uint16_t kMf = 0x3F00;
inline constexpr std::uint16_t kEfMfInfo = 0x2F01;
inline constexpr std::uint16_t kDf = 0x7F10;
inline constexpr std::uint16_t kEfIdentity = 0x0101;
inline constexpr std::uint16_t kEfData = 0x0102;

inline constexpr std::size_t kEfMfInfoSize = 8;
inline constexpr std::size_t kEfIdentitySize = 16;
inline constexpr std::size_t kEfDataSize = 300;

inline constexpr std::uint8_t kCla = 0x00;
inline constexpr std::uint8_t kInsSelect = 0xA4;
inline constexpr std::uint8_t kInsReadBinary = 0xB0;
inline constexpr std::uint8_t kInsUpdateBinary = 0xD6;
inline constexpr std::uint8_t kInsGetChallenge = 0x84;
inline constexpr std::uint8_t kInsEcho = 0xEE;
inline constexpr std::uint8_t kInsGetResponse = 0xC0;
// Not carried out by these cards; named for a strict card's check of its case.
inline constexpr std::uint8_t kInsVerify = 0x20;

inline constexpr std::uint8_t kSelectByFileId = 0x00;
inline constexpr std::uint8_t kSelectEfInDf = 0x02;
inline constexpr std::uint8_t kSelectByAid = 0x04;
inline constexpr std::uint8_t kSelectNoData = 0x0C;

inline constexpr std::uint8_t kEchoMirror = 0x00;
inline constexpr std::uint8_t kEchoFixed = 0x01;

inline constexpr std::uint8_t EchoPattern(std::size_t i) {
    return static_cast<std::uint8_t>(i);
}
inline constexpr std::uint8_t DataInitial(std::size_t i) {
    return static_cast<std::uint8_t>(i);
}

}  // namespace qv::emu::app
