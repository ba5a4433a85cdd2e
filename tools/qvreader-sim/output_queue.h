// The reader's bytes on their way out, each at the time the line carries it: on the serial
// line byte after byte at ten bits a byte, on USB one packet per USB frame.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "firmware.h"
#include "usb_timing.h"

namespace qv::simtool {

class OutputQueue {
  public:
    void AddSerial(int fd, const qv::emu::Burst& b);
    void AddUsb(int fd, const qv::emu::Burst& b);
    // One packet as it is, in the next USB frame free from b.atUs on.
    void AddPacket(int fd, const qv::emu::Burst& b);
    // Writes what is due at nowUs; the time until the next write in microseconds, or -1.
    std::int64_t Flush(std::uint64_t nowUs);
    void Forget(int fd);

  private:
    struct Entry {
        std::uint64_t dueUs;
        int fd;
        bool packet;  // one socket message; otherwise line bytes that may go in one write
        qv::emu::Bytes bytes;
    };
    void Insert(Entry e);
    std::deque<Entry> queue_;
    std::map<int, std::uint64_t> usbFreeUs_;  // the next USB frame free for a packet, per host
};

}  // namespace qv::simtool
