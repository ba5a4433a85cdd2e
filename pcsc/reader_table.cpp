#include "reader_table.h"

#include <mutex>

#include "card_ops.h"
#include "log.h"
#include "qvreader/qvreader.h"

namespace qv::pcsc {

namespace {

std::mutex& Table_Lock() {
    static std::mutex* const m = new std::mutex;
    return *m;
}

std::shared_ptr<Reader>* Table() {
    static auto* const table = new std::shared_ptr<Reader>[kMaxReaders];
    return table;
}

// The table entry of a reader id, or of a free place when create is set; null for none.
std::shared_ptr<Reader>* Entry(std::uint32_t id, bool create) {
    std::shared_ptr<Reader>* table = Table();
    std::shared_ptr<Reader>* free = nullptr;
    for (int i = 0; i < kMaxReaders; ++i) {
        if (table[i] && table[i]->Id == id) return &table[i];
        if (!table[i] && !free) free = &table[i];
    }
    return create ? free : nullptr;
}

}  // namespace

OpenResult Open_Channel(std::uint32_t lun, const ReaderAddress& address) {
    const int slot = Slot_Of(lun);
    if (slot == 0) {
        Log_Text(lun, "the reader has two slots; Lun slot %u is none of them", lun & 0xFFFFu);
        return OpenResult::Refused;
    }
    std::lock_guard<std::mutex> tableLock(Table_Lock());
    std::shared_ptr<Reader>* entry = Entry(Reader_Id(lun), true);
    if (!entry) {
        Log_Text(lun, "no room: this driver drives at most %d readers", kMaxReaders);
        return OpenResult::Refused;
    }
    const std::uint32_t bit = 1u << (slot - 1);
    if (*entry) {
        Reader& r = **entry;
        std::lock_guard<std::mutex> lock(r.Lock);
        if (r.Address.Text != address.Text) {
            Log_Text(lun, "the reader is open on %s; its slot cannot open %s",
                     r.Address.Text.c_str(), address.Text.c_str());
            return OpenResult::Refused;
        }
        r.Channels |= bit;
        return OpenResult::Opened;
    }
    auto reader = std::make_shared<Reader>(Reader_Id(lun), address);
    std::lock_guard<std::mutex> lock(reader->Lock);
    const ResultCode r = Open_Reader_Port(*reader);
    if (r != QV_OK) {
        Log_Result(lun, ("opening the reader on " + address.Text).c_str(), r);
        return OpenResult::Failed;
    }
    Learn_Slots(*reader, lun);
    reader->Channels = bit;
    *entry = std::move(reader);
    return OpenResult::Opened;
}

bool Close_Channel(std::uint32_t lun) {
    const int slot = Slot_Of(lun);
    std::lock_guard<std::mutex> tableLock(Table_Lock());
    std::shared_ptr<Reader>* entry = Entry(Reader_Id(lun), false);
    if (!entry || slot == 0) return false;
    std::shared_ptr<Reader> reader = *entry;
    std::lock_guard<std::mutex> lock(reader->Lock);
    const std::uint32_t bit = 1u << (slot - 1);
    if ((reader->Channels & bit) == 0) return false;
    reader->Channels &= ~bit;
    if (reader->Channels == 0) {
        Close_Reader_Port(*reader);
        entry->reset();
    }
    return true;
}

std::shared_ptr<Reader> Find_Reader(std::uint32_t lun) {
    const int slot = Slot_Of(lun);
    std::lock_guard<std::mutex> tableLock(Table_Lock());
    std::shared_ptr<Reader>* entry = Entry(Reader_Id(lun), false);
    // Channels only changes with the table's lock held.
    if (!entry || slot == 0 || ((*entry)->Channels & (1u << (slot - 1))) == 0) return nullptr;
    return *entry;
}

}  // namespace qv::pcsc
