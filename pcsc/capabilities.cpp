// What the driver tells pcscd about the reader and a slot's card.
#include <cstring>
#include <string>

#include <reader.h>

#include "handler_ops.h"
#include "reader_table.h"

namespace qv::pcsc {

namespace {

constexpr const char* kVendorName = "qvreader";
constexpr const char* kReaderType = "qvreader contact card reader";

RESPONSECODE Nothing(RESPONSECODE result, PDWORD length) {
    *length = 0;
    return result;
}

RESPONSECODE Give(const void* data, DWORD size, PDWORD length, PUCHAR value) {
    if (*length < size) return Nothing(IFD_ERROR_INSUFFICIENT_BUFFER, length);
    if (size) std::memcpy(value, data, size);
    *length = size;
    return IFD_SUCCESS;
}

RESPONSECODE Give_Byte(std::uint8_t b, PDWORD length, PUCHAR value) {
    return Give(&b, 1, length, value);
}

RESPONSECODE Give_Text(const std::string& text, PDWORD length, PUCHAR value) {
    return Give(text.c_str(), static_cast<DWORD>(text.size() + 1), length, value);
}

// The version as the attribute holds it: 0xMMmmbbbb.
std::uint32_t Version() {
    return (std::uint32_t{QVREADER_VERSION_MAJOR} << 24) |
           (std::uint32_t{QVREADER_VERSION_MINOR} << 16) | QVREADER_VERSION_PATCH;
}

}  // namespace

RESPONSECODE Get_Capability(Reader* r, std::uint32_t lun, DWORD tag, PDWORD length, PUCHAR value) {
    if (!length || !value) return IFD_COMMUNICATION_ERROR;
    const int slot = Slot_Of(lun);
    switch (tag) {
        case TAG_IFD_SLOTS_NUMBER:
            return Give_Byte(kSlotsPerReader, length, value);
        case TAG_IFD_SLOTNUM:
            return Give_Byte(static_cast<std::uint8_t>(Lun_Slot_Index(lun)), length, value);
        case TAG_IFD_SLOT_THREAD_SAFE:
            // The slots share one port: pcscd is to call them one at a time.
            return Give_Byte(0, length, value);
        case TAG_IFD_THREAD_SAFE:
            // Each reader has a Library and a lock of its own.
            return Give_Byte(1, length, value);
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            return Give_Byte(kMaxReaders, length, value);
        case SCARD_ATTR_VENDOR_NAME:
            return Give_Text(kVendorName, length, value);
        case SCARD_ATTR_VENDOR_IFD_TYPE:
            return Give_Text(kReaderType, length, value);
        case SCARD_ATTR_VENDOR_IFD_VERSION: {
            const DWORD v = Version();
            return Give(&v, sizeof v, length, value);
        }
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING:
            if (!r || slot == 0) return Nothing(IFD_COMMUNICATION_ERROR, length);
            return Give(r->Slot(slot).Atr, r->Slot(slot).AtrLength, length, value);
        case SCARD_ATTR_VENDOR_IFD_SERIAL_NO:
            // The reader tells no serial number of its own; the device it was configured
            // with tells two readers apart.
            if (!r) return Nothing(IFD_COMMUNICATION_ERROR, length);
            return Give_Text(r->Address.Text, length, value);
        default:
            return Nothing(IFD_ERROR_TAG, length);
    }
}

}  // namespace qv::pcsc
