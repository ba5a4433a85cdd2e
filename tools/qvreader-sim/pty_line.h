// The serial side: a pseudo-terminal whose slave is set raw before anyone opens it, reached
// through a symbolic link. The slave stays open here too, so that the line survives the host
// closing and opening it again.
#pragma once

#include <string>

namespace qv::simtool {

class PtyLine {
  public:
    ~PtyLine();
    bool Open(const std::string& linkPath, std::string* error);
    int Master() const { return master_; }
    // The rate the host's side is set to; false when it cannot be read.
    bool HostBaud(std::uint32_t* baud) const;
    void Close();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string link_;
    std::string slaveName_;
};

}  // namespace qv::simtool
