/*
 * Words an ATR for a person in two parts: the bytes as the card sent them, and the parameters held
 * in the reader state. The first part parses the ATR and prints a line for each byte or group,
 * going as far as a damaged ATR allows. The second prints the reader state's own figures and goes
 * back to the ATR only to explain a reduced IFSC. A separate table words the one-byte codes of
 * memory cards.
 */
#include "atr_text.h"

#include <cstdio>

#include "card/atr_parse.h"
#include "hex_view.h"

namespace qvcard {

namespace {

// The name is padded to four characters so that the equals signs line up: "  TA1 = 95  " and then
// the meaning.
std::string Line(const char* name, std::uint8_t value, const std::string& meaning) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "  %-4s= %02X  ", name, value);
    return buf + meaning + "\n";
}

// The kind is used directly as an index, so the enum's values must stay 0 to 3 in the order TA,
// TB, TC, TD.
std::string Byte_Name(const qv::AtrInterfaceByte& b) {
    static const char* kKinds[4] = {"TA", "TB", "TC", "TD"};
    return kKinds[static_cast<int>(b.Kind)] + std::to_string(b.Group);
}

// Bits 6 to 1 of the class byte: the supply voltages the card runs on.
std::string Classes(std::uint8_t v) {
    static const char* kClass[] = {"A (5 V)", "B (3 V)", "C (1.8 V)"};
    std::string s;
    // Bit 0 is class A, bit 1 class B and bit 2 class C: 03 gives "class A (5 V), B (3 V)". The
    // three bits above them share one phrase.
    for (int i = 0; i < 3; ++i)
        if (v & (1 << i)) s += (s.empty() ? "" : ", ") + std::string(kClass[i]);
    if (v & 0x38) s += std::string(s.empty() ? "" : ", ") + "classes not yet defined";
    return s.empty() ? "no class named" : "class " + s;
}

// The global bytes after a TD naming T=15: TA the clock stop and the classes, TB the use of
// contact C6.
std::string Global_Meaning(const qv::AtrInterfaceByte& b) {
    using qv::AtrByteKind;
    const std::uint8_t v = b.Value;
    if (b.Kind == AtrByteKind::TA) {
        static const char* kStop[] = {"clock stop not supported", "clock stop in state L",
                                      "clock stop in state H", "clock stop in either state"};
        // The top two bits choose the clock stop text and the other six the classes: C7 is "clock
        // stop in either state" with classes A, B and C.
        return std::string(kStop[v >> 6]) + "; " + Classes(v & 0x3F);
    }
    if (b.Kind == AtrByteKind::TB) {
        // Zero must be tested first, because its top bit is clear too and it would otherwise read
        // as standard use.
        if (v == 0) return "contact C6 not used";
        return (v & 0x80) ? "contact C6 for proprietary use" : "contact C6 for standard use";
    }
    return "";
}

// What an interface byte means, where there is a word for it: the global bytes of group 1,
// the T=0 waiting integer, the protocols, the T=1 bytes of a group that TD names T=1, and
// the global bytes of a group that TD names T=15.
std::string Meaning(const qv::ParsedAtr& atr, const qv::AtrInterfaceByte& b) {
    using qv::AtrByteKind;
    const std::uint8_t v = b.Value;
    if (b.Kind == AtrByteKind::TD) {
        const unsigned t = v & 0x0F;
        return "T=" + std::to_string(t) + (t == 15 ? " (global bytes follow)" : "");
    }
    // The high four bits index the Fi table and the low four the Di table, so 95 uses entries 9
    // and 5.
    if (b.Group == 1 && b.Kind == AtrByteKind::TA)
        return "Fi=" + std::to_string(qv::kFiTable[v >> 4]) +
               " Di=" + std::to_string(qv::kDiTable[v & 0x0F]);
    if (b.Group == 1 && b.Kind == AtrByteKind::TC) return "extra guard time " + std::to_string(v);
    if (b.Group == 2 && b.Kind == AtrByteKind::TC) return "WI " + std::to_string(v);
    if (b.Group == 2 && b.Kind == AtrByteKind::TA) {
        // 91 reads as T=1, with both the fixed-mode and the implicit Fi/Di remarks.
        std::string s = "specific mode, T=" + std::to_string(v & 0x0F);
        if (v & 0x80) s += ", the mode cannot change";
        if (v & 0x10) s += ", Fi/Di implicit (not TA1's)";
        return s;
    }
    // The meaning of a group's bytes hangs on the TD of the group before it: TA3 is read by what
    // TD2 names. Without that TD, named is 0 and no protocol wording applies.
    const qv::AtrInterfaceByte* td = qv::Atr_Byte(atr, AtrByteKind::TD, b.Group - 1);
    const unsigned named = td ? td->Value & 0x0F : 0;
    if (b.Group >= 3 && td && named == 1) {
        if (b.Kind == AtrByteKind::TA) return "IFSC " + std::to_string(v);
        // 45 gives BWI 4 and CWI 5.
        if (b.Kind == AtrByteKind::TB)
            return "BWI " + std::to_string(v >> 4) + ", CWI " + std::to_string(v & 0x0F);
        if (b.Kind == AtrByteKind::TC) return (v & 1) ? "CRC error detection" : "LRC error detection";
    }
    if (b.Group >= 3 && td && named == 15) return Global_Meaning(b);
    // Bytes with no wording, such as TB1 and TB2, still get their line with name and value.
    return "";
}

}  // namespace

// The strings are literals: they last as long as the program and the caller must not free them.
const char* Memory_Card_Family(std::uint8_t code) {
    switch (code) {
        case 0x96:
            return "SLE4442-compatible (four-byte identification A2 13 10 91)";
        case 0x94:
            return "SLE4428-compatible (four-byte identification 92 23 10 91)";
        case 0x87:
            return "AT24Cxx-compatible (2C AA 55 A0)";
        case 0x53:
            return "AT24Cxx-compatible (2C AA 55 A1)";
        case 0x90:
            return "two-byte identification 86 03";
        case 0x86:
            return "two-byte identification 69 35 / 31 3A / 71 56";
        case 0x85:
            return "two-byte identification 72 55";
        default:
            return "unknown family";
    }
}

// The parse result decides how far the text goes: an empty ATR stops after the heading and one
// without a format byte after TS. Other results print what was parsed and end with a note on what
// is cut off or left over.
std::string Describe_Atr_Bytes(const Bytes& atr) {
    std::string out = "ATR: " + qv::sim::ToHex(atr) + "\n";
    const qv::ParsedAtr a = qv::Parse_Atr(atr.data(), atr.size());
    if (a.Result == qv::AtrParse::Empty) return out + "  (empty)\n";
    out += Line("TS", a.TS,
                a.Convention == qv::AtrConvention::Direct    ? "direct convention"
                : a.Convention == qv::AtrConvention::Inverse ? "inverse convention"
                                                             : "invalid initial character");
    if (a.Result == qv::AtrParse::NoFormatByte) return out;
    out += Line("T0", a.T0, "K=" + std::to_string(a.T0 & 0x0F) + " historical bytes");
    for (int i = 0; i < a.InterfaceCount; ++i)
        out += Line(Byte_Name(a.Interface[i]).c_str(), a.Interface[i].Value,
                    Meaning(a, a.Interface[i]));
    // When the interface bytes are cut short, the historical bytes and the missing TCK are not
    // mentioned; the closing note tells of the cut instead.
    if (a.HistoricalCount > 0 && a.Result != qv::AtrParse::InterfaceCut) {
        out += "  historical bytes: " + qv::sim::ToHex(a.Historical, a.HistoricalHeld) + "  \"" +
               Printable(a.Historical, a.HistoricalHeld) + "\"\n";
    }
    if (a.TckPresent) {
        out +=
            Line("TCK", a.Tck, a.Tck == a.TckComputed ? "check byte correct" : "check byte WRONG");
    } else if (a.TckExpected && a.Result != qv::AtrParse::InterfaceCut) {
        out += "  TCK missing\n";
    }
    if (a.Result == qv::AtrParse::InterfaceCut || a.Result == qv::AtrParse::HistoricalCut) {
        out += std::string("  (ATR ") + qv::Atr_Parse_Text(a.Result) + ")\n";
    } else if (a.Result == qv::AtrParse::BytesAfter) {
        // AtrEnd is the offset of the first surplus byte: with AtrEnd 9 in 11 bytes, the last 2
        // are shown.
        out += std::string("  (ATR ") + qv::Atr_Parse_Text(a.Result) + ": " +
               qv::sim::ToHex(atr.data() + a.AtrEnd, atr.size() - a.AtrEnd) + ")\n";
    }
    return out;
}

// Any protocol but 0 is worded as T=1, so 14 prints "T=14 (run as T=1)". The figures come from rs
// as they stand and are not worked out again from the ATR.
std::string Describe_Library_Reading(const Bytes& atr, unsigned protocol,
                                     const qv::ReaderState& rs) {
    std::string out;
    const bool t1 = protocol != 0;
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "Protocol: T=%u%s\n"
                  "Fi/Di: TA1 %02X (Fi %u, Di %u), elementary time unit %u us at %u MHz\n",
                  protocol, t1 && protocol != 1 ? " (run as T=1)" : "", rs.TA1,
                  qv::kFiTable[rs.TA1 >> 4], qv::kDiTable[rs.TA1 & 0x0F], rs.EtuMicros,
                  rs.CardClockMHz);
    out += buf;
    if (t1) {
        std::snprintf(buf, sizeof buf, "BWI %u, IFSC %u", rs.BWI, rs.IFSC);
        out += buf;
        // The library reads the card's IFSC from TA3 and holds it to what the reader takes.
        const qv::ParsedAtr a = qv::Parse_Atr(atr.data(), atr.size());
        const qv::AtrInterfaceByte* ta3 = qv::Atr_Byte(a, qv::AtrByteKind::TA, 3);
        // The remark needs both conditions: the card offers more than is in use, and the reader's
        // limit is what holds it down. With TA3 = FE (254) and both IFSC and its limit at 128, it
        // is printed.
        if (ta3 && ta3->Value > rs.IFSC && rs.IFSC == rs.IFSCLimit) {
            std::snprintf(buf, sizeof buf,
                          " (the card offers %u in TA3; the reader takes blocks of at most %u)",
                          ta3->Value, rs.IFSCLimit);
            out += buf;
        }
        // buf still holds text already added to out; refilling it with the newline keeps the
        // shared append after the branches from printing that text twice.
        std::snprintf(buf, sizeof buf, "\n");
    } else {
        std::snprintf(buf, sizeof buf, "WI %u\n", rs.WI);
    }
    out += buf;
    std::snprintf(buf, sizeof buf, "Wait time %u ms; response time-out %u ms\n", rs.WaitTimeMs,
                  rs.ResponseTimeoutMs);
    out += buf;
    return out;
}

// rs must describe the same card as atr, since nothing here compares the two.
std::string Describe_Atr(const Bytes& atr, unsigned protocol, const qv::ReaderState& rs) {
    return Describe_Atr_Bytes(atr) + Describe_Library_Reading(atr, protocol, rs);
}

}  // namespace qvcard
