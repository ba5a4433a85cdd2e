// The USB side: a packet socket that stands for the reader's driver device. Each host
// connection carries its own frames, cut into packets both ways.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "usb_packets.h"
#include "usb_timing.h"

namespace qv::simtool {

class UsbListener {
  public:
    ~UsbListener();
    bool Open(const std::string& path, std::string* error);
    int Listener() const { return listen_; }
    // A new host connection; its descriptor, or -1.
    int Accept();
    // One packet from connection fd, read at nowUs: true with a whole frame in *frame, heard
    // at *heardUs (its last packet taken in its own USB frame, one packet a frame); false
    // otherwise; *closed when the host has gone.
    bool Receive(int fd, std::uint64_t nowUs, qv::emu::Bytes* frame, std::uint64_t* heardUs,
                 bool* closed);
    void Drop(int fd);
    const std::vector<int>& Connections() const { return conns_; }
    void Close();

  private:
    int listen_ = -1;
    std::string path_;
    std::pair<dev_t, ino_t> made_{0, 0};  // the socket file this listener bound
    std::vector<int> conns_;
    std::vector<qv::emu::PacketAssembler> assemblers_;
    std::vector<std::uint64_t> packetAtUs_;  // when each host's last packet was taken
};

}  // namespace qv::simtool
