// The readers pcscd has opened through this driver, by the Lun's upper 16 bits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "lun.h"
#include "pcsc_reader.h"

namespace qv::pcsc {

// How many readers of this kind one pcscd can drive at once.
inline constexpr int kMaxReaders = 16;

enum class OpenResult { Opened, Refused };

// Opens the slot's channel: the first slot of a reader opens its port, a later one shares it
// (it must name the same device). Refused: a bad Lun, another device for an open reader, or
// no room. A reader whose device is missing or silent is opened all the same, and answers
// "no card" until it comes (reader_link.h). The port is opened with the reader's own lock
// held and the table's let go, so that the other readers' calls go on meanwhile.
OpenResult Open_Channel(std::uint32_t lun, const ReaderAddress& address);
// Closes the slot's channel; the last one closes the port, once the reader's call in progress
// (if any) is over, without holding the table meanwhile. False for a channel not open.
bool Close_Channel(std::uint32_t lun);
// The reader of an open channel, or null. The reader outlives the pointer even if its
// channels close meanwhile.
std::shared_ptr<Reader> Find_Reader(std::uint32_t lun);

// Makes the reader of a first channel; by default on the native Os. Tests give readers on
// SimOs; set it while no channel is open.
using ReaderMaker = std::function<std::shared_ptr<Reader>(std::uint32_t id, const ReaderAddress&)>;
void Set_Reader_Maker(ReaderMaker maker);  // empty: the native one again

}  // namespace qv::pcsc
