// The IFD handler entry points pcscd resolves, and nothing else: each finds the reader of its
// Lun, takes the reader's lock, and hands over to the operation. No exception leaves them.
#include "ifd_api.h"

#include <mutex>
#include <string>

#include "card_ops.h"
#include "handler_ops.h"
#include "log.h"
#include "reader_table.h"

#define QV_IFD_ENTRY extern "C" __attribute__((visibility("default")))

namespace qv::pcsc {

namespace {

// Runs fn on the open channel's reader with its lock held; IFD_COMMUNICATION_ERROR for a
// channel that is not open, or should anything throw.
template <typename Fn>
RESPONSECODE With_Reader(DWORD lun, Fn fn) {
    try {
        const std::shared_ptr<Reader> r = Find_Reader(static_cast<std::uint32_t>(lun));
        if (!r) {
            Log_Text(static_cast<std::uint32_t>(lun), "the channel is not open");
            return IFD_COMMUNICATION_ERROR;
        }
        std::lock_guard<std::mutex> lock(r->Lock);
        return fn(*r, static_cast<std::uint32_t>(lun), Slot_Of(static_cast<std::uint32_t>(lun)));
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

RESPONSECODE Open(DWORD lun, bool parsed, const ReaderAddress& address, const std::string& why) {
    if (!parsed) {
        Log_Text(static_cast<std::uint32_t>(lun), "%s", why.c_str());
        return IFD_NO_SUCH_DEVICE;
    }
    return Open_Channel(static_cast<std::uint32_t>(lun), address) == OpenResult::Opened
               ? IFD_SUCCESS
               : IFD_COMMUNICATION_ERROR;
}

}  // namespace

}  // namespace qv::pcsc

using namespace qv::pcsc;

QV_IFD_ENTRY RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    try {
        ReaderAddress address;
        std::string why;
        const bool parsed = Parse_Device_Name(DeviceName, &address, &why);
        return Open(Lun, parsed, address, "DEVICENAME: " + why);
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

QV_IFD_ENTRY RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    try {
        ReaderAddress address;
        std::string why;
        const bool parsed = Parse_Channel(static_cast<std::uint32_t>(Channel), &address, &why);
        return Open(Lun, parsed, address, why);
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

QV_IFD_ENTRY RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    try {
        return Close_Channel(static_cast<std::uint32_t>(Lun)) ? IFD_SUCCESS
                                                              : IFD_COMMUNICATION_ERROR;
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

QV_IFD_ENTRY RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    try {
        const std::shared_ptr<Reader> r = Find_Reader(static_cast<std::uint32_t>(Lun));
        if (!r) return Get_Capability(nullptr, static_cast<std::uint32_t>(Lun), Tag, Length, Value);
        std::lock_guard<std::mutex> lock(r->Lock);
        return Get_Capability(r.get(), static_cast<std::uint32_t>(Lun), Tag, Length, Value);
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

QV_IFD_ENTRY RESPONSECODE IFDHSetCapabilities(DWORD, DWORD, DWORD, PUCHAR) {
    // Nothing of the reader can be set.
    return IFD_ERROR_TAG;
}

QV_IFD_ENTRY RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR, UCHAR, UCHAR,
                                                    UCHAR) {
    return With_Reader(
        Lun, [&](Reader& r, std::uint32_t lun, int) { return Set_Protocol(r, lun, Protocol); });
}

QV_IFD_ENTRY RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    return With_Reader(Lun, [&](Reader& r, std::uint32_t lun, int slot) {
        return Power_Slot(r, lun, slot, Action, Atr, AtrLength);
    });
}

QV_IFD_ENTRY RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer,
                                            DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                                            PSCARD_IO_HEADER RecvPci) {
    if (!TxBuffer || !RxBuffer || !RxLength) {
        if (RxLength) *RxLength = 0;
        return IFD_COMMUNICATION_ERROR;
    }
    if (RecvPci) RecvPci->Length = 0;
    return With_Reader(Lun, [&](Reader& r, std::uint32_t lun, int slot) {
        return Transmit_To_Slot(r, lun, slot, TxBuffer, TxLength, RxBuffer, RxLength);
    });
}

QV_IFD_ENTRY RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR, DWORD, PUCHAR, DWORD,
                                      LPDWORD pdwBytesReturned) {
    return Control(static_cast<std::uint32_t>(Lun), dwControlCode, pdwBytesReturned);
}

QV_IFD_ENTRY RESPONSECODE IFDHICCPresence(DWORD Lun) {
    return With_Reader(
        Lun, [&](Reader& r, std::uint32_t lun, int slot) { return Slot_Presence(r, lun, slot); });
}
