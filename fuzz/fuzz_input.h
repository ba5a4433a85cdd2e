// The fuzzer's bytes, taken a piece at a time; once they run out every piece reads as zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hex.h"

namespace qv::fuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return Empty() ? 0 : data_[at_++]; }
    std::uint16_t U16() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::uint32_t U32() { return U16() | (std::uint32_t{U16()} << 16); }
    // Up to n bytes, fewer when the input ends first.
    sim::Bytes Take(std::size_t n) {
        sim::Bytes b;
        while (b.size() < n && !Empty())
            b.push_back(Byte());
        return b;
    }
    // A piece announced by its length byte.
    sim::Bytes Piece() { return Take(Byte()); }
    std::string Text(std::size_t n) {
        const sim::Bytes b = Take(n);
        return std::string(b.begin(), b.end());
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace qv::fuzz
