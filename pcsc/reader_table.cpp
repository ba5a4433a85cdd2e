#include "reader_table.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "log.h"
#include "reader_link.h"

namespace qv::pcsc {

namespace {

// One reader's place in the table. Every field changes only with the table's lock held.
struct Place {
    std::shared_ptr<Reader> Occupant;
    std::uint32_t Channels = 0;  // bit n: pcscd has opened slot n + 1
    // The port is being opened or closed, with the reader's lock alone: the place is taken, and
    // a call for the same reader waits until it settles.
    bool Busy = false;
};

// Never destroyed: pcscd's threads may still call in while the process ends.
std::mutex& Table_Lock() {
    static std::mutex* const m = new std::mutex;
    return *m;
}

// Told whenever a busy place settles.
std::condition_variable& Settled() {
    static auto* const c = new std::condition_variable;
    return *c;
}

Place* Table() {
    static auto* const table = new Place[kMaxReaders];
    return table;
}

ReaderMaker& Maker() {
    static auto* const maker = new ReaderMaker;
    return *maker;
}

// The place of a reader id, or a free one when create is set; null for none.
Place* Find_Place(std::uint32_t id, bool create) {
    Place* table = Table();
    Place* free = nullptr;
    for (int i = 0; i < kMaxReaders; ++i) {
        if (table[i].Occupant && table[i].Occupant->Id == id) return &table[i];
        if (!table[i].Occupant && !free) free = &table[i];
    }
    return create ? free : nullptr;
}

// pcscd ends on SIGTERM, the way systemd stops it, without closing its channels: the readers
// still open are let go as at a close, so that the next program finds them at 9600 baud.
void Stop_Open_Readers() {
    try {
        std::vector<std::shared_ptr<Reader>> open;
        {
            std::lock_guard<std::mutex> tableLock(Table_Lock());
            for (int i = 0; i < kMaxReaders; ++i)
                if (Table()[i].Occupant && !Table()[i].Busy) open.push_back(Table()[i].Occupant);
        }
        for (const std::shared_ptr<Reader>& reader : open) {
            std::lock_guard<std::mutex> lock(reader->Lock);
            Stop_Reader(*reader);
        }
    } catch (...) {
        // Nothing may leave a handler of the process's end.
    }
}

std::shared_ptr<Reader> Make_Reader(std::uint32_t id, const ReaderAddress& address) {
    const ReaderMaker& maker = Maker();
    if (maker) return maker(id, address);
    // Made after the native Os, whose objects the handler uses, and that are never destroyed.
    auto reader = std::make_shared<Reader>(id, address);
    static const bool atExit = std::atexit(Stop_Open_Readers) == 0;
    (void)atExit;
    return reader;
}

}  // namespace

void Set_Reader_Maker(ReaderMaker maker) {
    std::lock_guard<std::mutex> tableLock(Table_Lock());
    Maker() = std::move(maker);
}

OpenResult Open_Channel(std::uint32_t lun, const ReaderAddress& address) {
    const int slot = Slot_Of(lun);
    if (slot == 0) {
        Log_Text(lun, "the reader has two slots; Lun slot %u is none of them", Lun_Slot_Index(lun));
        return OpenResult::Refused;
    }
    const std::uint32_t bit = 1u << (slot - 1);
    std::unique_lock<std::mutex> table(Table_Lock());
    Place* place = nullptr;
    for (;;) {
        place = Find_Place(Reader_Id(lun), true);
        if (!place) {
            Log_Text(lun, "no room: this driver drives at most %d readers", kMaxReaders);
            return OpenResult::Refused;
        }
        if (!place->Occupant) break;
        if (place->Busy) {
            Settled().wait(table);
            continue;
        }
        if (place->Occupant->Address.Text != address.Text) {
            Log_Text(lun, "the reader is open on %s; its slot cannot open %s",
                     place->Occupant->Address.Text.c_str(), address.Text.c_str());
            return OpenResult::Refused;
        }
        place->Channels |= bit;
        return OpenResult::Opened;
    }
    // The place is this call's while the port opens.
    place->Occupant = Make_Reader(Reader_Id(lun), address);
    place->Busy = true;
    const std::shared_ptr<Reader> reader = place->Occupant;
    table.unlock();
    bool started = false;
    try {
        std::lock_guard<std::mutex> lock(reader->Lock);
        Start_Reader(*reader, lun);
        started = true;
    } catch (...) {
        // The place is given back below.
    }
    table.lock();
    place->Busy = false;
    if (started) {
        place->Channels = bit;
    } else {
        place->Occupant.reset();
    }
    Settled().notify_all();
    return started ? OpenResult::Opened : OpenResult::Refused;
}

bool Close_Channel(std::uint32_t lun) {
    const int slot = Slot_Of(lun);
    std::unique_lock<std::mutex> table(Table_Lock());
    Place* place = Find_Place(Reader_Id(lun), false);
    if (!place || slot == 0) return false;
    const std::uint32_t bit = 1u << (slot - 1);
    if ((place->Channels & bit) == 0) return false;
    place->Channels &= ~bit;
    if (place->Channels != 0) return true;
    place->Busy = true;
    const std::shared_ptr<Reader> reader = place->Occupant;
    table.unlock();
    try {
        std::lock_guard<std::mutex> lock(reader->Lock);
        Stop_Reader(*reader);
    } catch (...) {
        // The place is given back all the same.
    }
    table.lock();
    place->Occupant.reset();
    place->Busy = false;
    Settled().notify_all();
    return true;
}

std::shared_ptr<Reader> Find_Reader(std::uint32_t lun) {
    const int slot = Slot_Of(lun);
    std::lock_guard<std::mutex> tableLock(Table_Lock());
    Place* place = Find_Place(Reader_Id(lun), false);
    if (!place || slot == 0 || place->Busy || (place->Channels & (1u << (slot - 1))) == 0)
        return nullptr;
    return place->Occupant;
}

}  // namespace qv::pcsc
