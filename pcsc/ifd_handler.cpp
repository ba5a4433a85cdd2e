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

// A Lun is 32 bits, the reader's id and its slot; DWORD is wider here. Cut to 32 bits, a Lun
// with more would pass for another reader's (reader 0's): it names no channel of this driver.
bool Lun_Bits(DWORD lun, std::uint32_t* bits) {
    if (static_cast<std::uint64_t>(lun) > 0xFFFFFFFFu) {
        Log_Driver_Text("Lun 0x%llX is wider than 32 bits: it names no reader",
                        static_cast<unsigned long long>(lun));
        return false;
    }
    *bits = static_cast<std::uint32_t>(lun);
    return true;
}

// On any failure the caller's length says that nothing was handed back.
RESPONSECODE Nothing_On_Failure(RESPONSECODE r, PDWORD length) {
    if (r != IFD_SUCCESS && length) *length = 0;
    return r;
}

// Runs fn on the open channel's reader with its lock held; IFD_COMMUNICATION_ERROR for a
// channel that is not open, or should anything throw.
template <typename Fn>
RESPONSECODE With_Reader(DWORD lun, Fn fn) {
    try {
        std::uint32_t l = 0;
        if (!Lun_Bits(lun, &l)) return IFD_COMMUNICATION_ERROR;
        const std::shared_ptr<Reader> r = Find_Reader(l);
        if (!r) {
            Log_Text(l, "the channel is not open");
            return IFD_COMMUNICATION_ERROR;
        }
        std::lock_guard<std::mutex> lock(r->Lock);
        return fn(*r, l, Slot_Of(l));
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

RESPONSECODE Open(DWORD lun, bool parsed, const ReaderAddress& address, const std::string& why) {
    std::uint32_t l = 0;
    if (!Lun_Bits(lun, &l)) return IFD_COMMUNICATION_ERROR;
    if (!parsed) {
        Log_Text(l, "%s", why.c_str());
        return IFD_NO_SUCH_DEVICE;
    }
    return Open_Channel(l, address) == OpenResult::Opened ? IFD_SUCCESS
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
        const bool parsed = Parse_Channel(Channel, &address, &why);
        return Open(Lun, parsed, address, why);
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

QV_IFD_ENTRY RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    try {
        std::uint32_t lun = 0;
        return Lun_Bits(Lun, &lun) && Close_Channel(lun) ? IFD_SUCCESS : IFD_COMMUNICATION_ERROR;
    } catch (...) {
        return IFD_COMMUNICATION_ERROR;
    }
}

QV_IFD_ENTRY RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    try {
        std::uint32_t lun = 0;
        if (!Lun_Bits(Lun, &lun)) return Nothing_On_Failure(IFD_COMMUNICATION_ERROR, Length);
        // The slot and thread tags are answered before the channel opens.
        const std::shared_ptr<Reader> r = Find_Reader(lun);
        if (!r) return Nothing_On_Failure(Get_Capability(nullptr, lun, Tag, Length, Value), Length);
        std::lock_guard<std::mutex> lock(r->Lock);
        return Nothing_On_Failure(Get_Capability(r.get(), lun, Tag, Length, Value), Length);
    } catch (...) {
        return Nothing_On_Failure(IFD_COMMUNICATION_ERROR, Length);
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
    return Nothing_On_Failure(With_Reader(Lun,
                                          [&](Reader& r, std::uint32_t lun, int slot) {
                                              return Power_Slot(r, lun, slot, Action, Atr,
                                                                AtrLength);
                                          }),
                              AtrLength);
}

QV_IFD_ENTRY RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER, PUCHAR TxBuffer,
                                            DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                                            PSCARD_IO_HEADER RecvPci) {
    if (RecvPci) RecvPci->Length = 0;
    if (!TxBuffer || !RxBuffer || !RxLength)
        return Nothing_On_Failure(IFD_COMMUNICATION_ERROR, RxLength);
    return Nothing_On_Failure(
        With_Reader(Lun,
                    [&](Reader& r, std::uint32_t lun, int slot) {
                        return Transmit_To_Slot(r, lun, slot, TxBuffer, TxLength, RxBuffer,
                                                RxLength);
                    }),
        RxLength);
}

QV_IFD_ENTRY RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR, DWORD, PUCHAR, DWORD,
                                      LPDWORD pdwBytesReturned) {
    if (pdwBytesReturned) *pdwBytesReturned = 0;
    return With_Reader(Lun, [&](Reader&, std::uint32_t lun, int) {
        return Control(lun, dwControlCode, pdwBytesReturned);
    });
}

QV_IFD_ENTRY RESPONSECODE IFDHICCPresence(DWORD Lun) {
    return With_Reader(
        Lun, [&](Reader& r, std::uint32_t lun, int slot) { return Slot_Presence(r, lun, slot); });
}
