/*
 * Builds link frames and cuts them back out of a byte stream that may hold junk. Feed collects
 * bytes in pending_ and walks a start offset over them, asking CandidateAt whether a frame begins
 * there. Sound frames are handed out and erased together with the junk before them, while an
 * incomplete one stays for the next call.
 */
#include "link_frame.h"

#include "link/frame_sum.h"

namespace qv::emu {

Bytes EncodeFrame(std::uint8_t addr, std::uint8_t ctrl, const Bytes& data) {
    const std::size_t n = data.size() > kMaxFrameData ? kMaxFrameData : data.size();
    Bytes f;
    f.reserve(n + 5);
    f.push_back(addr);
    // The caller's bit 0x08 is overridden either way: 260 bytes with control 00 go out as control
    // 08, length 04. Data past 511 bytes is cut off.
    f.push_back(
        static_cast<std::uint8_t>(n >= 256 ? (ctrl | kCtrlLengthBit8) : (ctrl & ~kCtrlLengthBit8)));
    f.push_back(static_cast<std::uint8_t>(n & 0xFF));
    f.insert(f.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    const std::uint16_t sum = qv::Frame_Sum(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    f.push_back(static_cast<std::uint8_t>(sum >> 8));
    return f;
}

// Needs i inside pending_. The length is set once the three header bytes are there, even if the
// sum then fails.
int FrameParser::CandidateAt(std::size_t i, std::size_t* length) const {
    const std::size_t avail = pending_.size() - i;
    if (!IsRequestAddress(pending_[i])) return -1;
    if (avail < 3) return 0;
    const std::size_t n = pending_[i + 2] + ((pending_[i + 1] & kCtrlLengthBit8) ? 256u : 0u);
    *length = n + 5;
    if (avail < n + 5) return 0;
    const std::uint16_t sum = qv::Frame_Sum(&pending_[i], n + 3);
    const std::uint16_t got =
        static_cast<std::uint16_t>(pending_[i + 3 + n] | (pending_[i + 4 + n] << 8));
    return sum == got ? 1 : -1;
}

void FrameParser::Feed(std::uint64_t atUs, const std::uint8_t* data, std::size_t n,
                       std::vector<LinkFrame>& out) {
    // Exactly 100000 us of quiet still keeps the partial frame; one more drops it.
    if (!pending_.empty() && atUs > lastUs_ + kStaleUs) {
        dropped_ += pending_.size();
        pending_.clear();
    }
    lastUs_ = atUs;
    pending_.insert(pending_.end(), data, data + n);
    if (pending_.size() > kMaxPending) {
        // The oldest bytes go, so the newest 2048 remain.
        const std::size_t cut = pending_.size() - kMaxPending;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(cut));
        dropped_ += cut;
    }
    std::size_t start = 0;
    while (start < pending_.size()) {
        std::size_t len = 0;
        const int c = CandidateAt(start, &len);
        if (c < 0) {
            ++start;
            continue;
        }
        if (c == 0) {
            // The head may be junk that merely looks like a header: a sound frame further on
            // that is already complete wins over it.
            std::size_t later = start + 1;
            std::size_t laterLen = 0;
            while (later < pending_.size() && CandidateAt(later, &laterLen) != 1)
                ++later;
            // Nothing complete follows, so the candidate at start may still grow and is kept; only
            // the bytes before it are dropped below.
            if (later >= pending_.size()) break;
            start = later;
            len = laterLen;
        }
        dropped_ += start;
        LinkFrame f;
        f.addr = pending_[start];
        f.ctrl = pending_[start + 1];
        // Skips the three header bytes and leaves out the two sum bytes, so a 5-byte frame gives
        // empty data.
        f.data.assign(pending_.begin() + static_cast<std::ptrdiff_t>(start + 3),
                      pending_.begin() + static_cast<std::ptrdiff_t>(start + len - 2));
        out.push_back(std::move(f));
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(start + len));
        start = 0;
    }
    // Here start is either the waiting candidate or, when no byte could begin a frame, the end of
    // the buffer.
    if (start > 0) {
        dropped_ += start;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
    }
}

}  // namespace qv::emu
