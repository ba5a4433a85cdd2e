#include "pcsc_reader.h"

#include <cerrno>
#include <cstring>

#include "interface/interface.h"
#include "os/record/open_recording.h"
#include "ports/ports.h"
#include "qvreader/qvreader.h"

namespace qv::pcsc {

namespace {

// The one place where the driver makes a reader's Library: with what PC/SC applications
// expect (every APDU as built, long T=1 blocks, no resynchronisation the exchange does not
// need), unless QVREADER_OPTIONS in pcscd's environment says otherwise.
std::unique_ptr<Library> Make_Library(qv::Os& os) {
    return std::make_unique<Library>(os, Settings_From_Environment(kDriverSettings));
}

// QVREADER_RECORD=FILE records the first reader into FILE and reader N into FILE.N, each
// naming its own device.
std::unique_ptr<RecordingOs> Record_Reader(qv::Os& os, std::uint32_t id,
                                           const ReaderAddress& address) {
    RecordingFacts facts = Recording_Facts();
    if (address.ByDevice) facts.Device = address.Device.Path.c_str();
    const std::string suffix = "." + std::to_string(id);
    return Record_If_Asked(os, facts, id == 0 ? nullptr : suffix.c_str());
}

}  // namespace

Reader::Reader(std::uint32_t id, const ReaderAddress& address)
    : Id(id),
      Address(address),
      ownOs_(std::make_unique<DeviceOs>(NativePosixOs(), address)),
      record_(Record_Reader(*ownOs_, id, Address)),
      Os(record_ ? static_cast<qv::Os&>(*record_) : *ownOs_),
      Lib(Make_Library(Os)) {}

Reader::Reader(std::uint32_t id, const ReaderAddress& address, qv::Os& os)
    : Id(id), Address(address), Os(os), Lib(Make_Library(Os)) {}

std::string Reader::Where() const {
    if (!ownOs_ || ownOs_->Last_Device().empty() || ownOs_->Last_Device() == Address.Text)
        return Address.Text;
    return Address.Text + " (" + ownOs_->Last_Device() + ")";
}

std::string Reader::Open_Error() const {
    const int e = ownOs_ ? ownOs_->Last_Open_Error() : 0;
    if (e == 0) return "";
    // The exclusive lock of a port another program holds.
    if (e == EWOULDBLOCK || e == EAGAIN) return "another program has it open";
    return std::strerror(e);
}

ResultCode Open_Reader_Port(Reader& reader) {
    Library& lib = *reader.Lib;
    for (SlotState& s : reader.Slots)
        s = SlotState{};
    reader.StatusSlot = 0;
    // The device may now be another reader.
    reader.Reading = StatusReading::Unknown;
    const ReaderAddress& a = reader.Address;
    ResultCode r = a.Port >= 0 ? InitCom(lib, a.Port, 0) : Open_Reader(lib, a.PortName.c_str());
    Set_IFD(lib, 0);
    return r;
}

void Close_Reader_Port(Reader& reader) {
    CloseCom(*reader.Lib);
}

}  // namespace qv::pcsc
