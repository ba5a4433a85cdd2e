#include "atr_text.h"

#include <algorithm>
#include <cstdio>

namespace qvcard {

namespace {

std::string Line(const char* name, std::uint8_t value, const std::string& meaning) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "  %-4s= %02X  ", name, value);
    return buf + meaning + "\n";
}

std::string Printable(const Bytes& b, std::size_t from, std::size_t n) {
    std::string s;
    for (std::size_t i = from; i < from + n && i < b.size(); ++i)
        s += (b[i] >= 0x20 && b[i] < 0x7F) ? static_cast<char>(b[i]) : '.';
    return s;
}

}  // namespace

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

std::string Describe_Atr(const Bytes& atr, unsigned protocol, const qv::ReaderState& rs) {
    std::string out = "ATR: " + qv::sim::ToHex(atr) + "\n";
    if (atr.empty()) return out + "  (empty)\n";
    out += Line("TS", atr[0],
                atr[0] == 0x3B   ? "direct convention"
                : atr[0] == 0x3F ? "inverse convention"
                                 : "invalid initial character");
    if (atr.size() < 2) return out;
    const std::uint8_t t0 = atr[1];
    const int historical = t0 & 0x0F;
    out += Line("T0", t0, "K=" + std::to_string(historical) + " historical bytes");
    std::size_t p = 2;
    std::uint8_t y = t0 >> 4;
    bool anyProtocolOtherThan0 = false;
    unsigned previousT = 0;  // the protocol the TD before these interface bytes named
    for (int i = 1; y && p < atr.size(); ++i) {
        static const char* kNames[4] = {"TA", "TB", "TC", "TD"};
        std::uint8_t td = 0;
        bool hasTd = false;
        for (int k = 0; k < 4; ++k) {
            if (!(y & (1 << k))) continue;
            if (p >= atr.size()) return out + "  (ATR ends before its interface bytes)\n";
            const std::uint8_t b = atr[p++];
            const std::string name = kNames[k] + std::to_string(i);
            std::string meaning;
            if (name == "TA1") {
                meaning = "Fi=" + std::to_string(qv::kFiTable[b >> 4]) +
                          " Di=" + std::to_string(qv::kDiTable[b & 0x0F]);
            } else if (name == "TC1") {
                meaning = "extra guard time " + std::to_string(b);
            } else if (name == "TC2") {
                meaning = "WI " + std::to_string(b);
            } else if (k == 3) {
                meaning = "T=" + std::to_string(b & 0x0F);
                td = b;
                hasTd = true;
                if ((b & 0x0F) != 0) anyProtocolOtherThan0 = true;
            } else if (k == 0 && i >= 3 && previousT == 1) {
                meaning = "IFSC " + std::to_string(b);
            } else if (k == 1 && i >= 3 && previousT == 1) {
                meaning = "BWI " + std::to_string(b >> 4) + ", CWI " + std::to_string(b & 0x0F);
            } else if (name == "TA2") {
                meaning = std::string("specific mode, T=") + std::to_string(b & 0x0F);
            }
            out += Line(name.c_str(), b, meaning);
        }
        y = hasTd ? td >> 4 : 0;
        previousT = td & 0x0F;
    }
    if (historical > 0) {
        Bytes h(atr.begin() + std::min(p, atr.size()),
                atr.begin() + std::min(p + historical, atr.size()));
        out += "  historical bytes: " + qv::sim::ToHex(h) + "  \"" + Printable(atr, p, historical) +
               "\"\n";
        p += historical;
    }
    if (anyProtocolOtherThan0) {
        if (p < atr.size()) {
            std::uint8_t x = 0;
            for (std::size_t i = 1; i < p; ++i)
                x ^= atr[i];
            out += Line("TCK", atr[p], x == atr[p] ? "check byte correct" : "check byte WRONG");
        } else {
            out += "  TCK missing\n";
        }
    }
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
        std::snprintf(buf, sizeof buf, "BWI %u, IFSC %u\n", rs.BWI, rs.IFSC);
    } else {
        std::snprintf(buf, sizeof buf, "WI %u\n", rs.WI);
    }
    out += buf;
    std::snprintf(buf, sizeof buf, "Wait time %u ms; response time-out %u ms\n", rs.WaitTimeMs,
                  rs.ResponseTimeoutMs);
    out += buf;
    return out;
}

}  // namespace qvcard
