// Helpers for opening a reader on SimOs: the set-baud frame, a settings file written by hand,
// and a peer that breaks the host port after it has heard so many frames.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ports/ports.h"
#include "sim_fixture.h"

namespace qv::test {

// The set-baud command for a baud index, in its frame to the reader.
inline Bytes SetBaudFrame(std::uint8_t index) {
    return Frame(0xF0, 0x00, Cat({Hex("B0 0A 00 00 01"), Bytes{index}}));
}
// The reader's refusal: instruction not supported.
inline const Bytes kReplyRefused = Frame(0x0F, 0x00, Hex("6D 00"));

inline void WriteSettings(sim::SimOs& os, const std::string& text) {
    os.SetSettingsText(text);
}

// The whole settings file, or "" when there is none.
inline std::string SettingsText(const sim::SimOs& os) {
    return os.SettingsText();
}

// The settings file's path as the library builds it from the directory.
inline std::string ProfilePath(const sim::SimOs& os) {
    return os.WindowsDir() + kSpeedFileName;
}

// The rate stored for a port, read the way the library reads it; 0 when there is none.
inline std::uint32_t StoredRate(sim::SimOs& os, const char* key) {
    return os.GetPrivateProfileIntA(kSpeedSection, key, 0, ProfilePath(os).c_str());
}

// A scripted reader whose host port starts refusing one kind of call once the reader has heard
// `afterFrames` frames: the refusal hits whatever the host does next.
class BreakingPeer : public sim::Peer {
  public:
    BreakingPeer(sim::ScriptedPeer& script, int afterFrames, bool* fault)
        : script_(script), left_(afterFrames), fault_(fault) {}
    void OnHostBytes(sim::PeerOutput& out, std::uint64_t atUs, const std::uint8_t* data,
                     std::size_t n, std::uint32_t hostBaud) override {
        script_.OnHostBytes(out, atUs, data, n, hostBaud);
        if (--left_ == 0) *fault_ = true;
    }

  private:
    sim::ScriptedPeer& script_;
    int left_;
    bool* fault_;
};

}  // namespace qv::test
