/*
 * Answers command APDUs from a small fixed file table held in memory. Execute parses the bytes and
 * Process checks the class, dispatches on INS and trims the answer to what the command asked for.
 * The handlers share the current DF and EF: SELECT sets them, and READ and UPDATE BINARY act on
 * the current EF, so a file must be selected first. Reset drops the selection but leaves the file
 * contents and the random generator as they are.
 */
#include "card_app.h"

#include <algorithm>
#include <cstring>

#include "card_app_layout.h"

namespace qv::emu {

namespace {
// Reads b[0] and b[1] unchecked, so the caller must have made sure of two bytes, as Select does.
std::uint16_t Be16(const Bytes& b) {
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// Commands that never return data: cases 1 and 3 only.
bool Returns_No_Data(const CommandApdu& a) {
    return a.ins == app::kInsUpdateBinary || a.ins == app::kInsVerify ||
           (a.ins == app::kInsSelect && a.p2 == app::kSelectNoData);
}
}  // namespace

// The table points at this object's own mfInfo_, identity_ and data_, which are declared ahead of
// files_ and so exist by then. The pointers hold only for this object: a copy's table would still
// refer to the original's contents.
CardApp::CardApp(const std::string& identity, std::uint64_t seed, bool strict)
    : strict_(strict),
      mfInfo_({'Q', 'V', 'S', 'I', 'M', ' ', 'M', 'F'}),
      identity_(app::kEfIdentitySize, ' '),
      data_(app::kEfDataSize),
      files_{{app::kMf, 0, true, false, nullptr},
             {app::kEfMfInfo, app::kMf, false, false, &mfInfo_},
             {app::kDf, app::kMf, true, false, nullptr},
             {app::kEfIdentity, app::kDf, false, false, &identity_},
             {app::kEfData, app::kDf, false, true, &data_}},
      rng_(seed) {
    // A longer identity is cut at 16 bytes; a shorter one keeps the trailing spaces identity_ was
    // filled with.
    std::copy_n(identity.begin(), std::min(identity.size(), identity_.size()), identity_.begin());
    for (std::size_t i = 0; i < data_.size(); ++i)
        data_[i] = app::DataInitial(i);
    Reset();
}

void CardApp::Reset() {
    currentDf_ = app::kMf;
    currentEf_ = nullptr;
}

// The pointer goes into files_ and lives as long as the card, which is why currentEf_ can keep it.
const CardApp::File* CardApp::Find(std::uint16_t id) const {
    for (const File& f : files_)
        if (f.id == id) return &f;
    return nullptr;
}

Response CardApp::Process(const CommandApdu& a) {
    // The mask ignores the two low bits, so classes 00 to 03 are all accepted.
    if ((a.cla & 0xFC) != app::kCla) return Response::Status(sw::kClaNotSupported);
    // Checked before the dispatch, so a strict card answers VERIFY with an Le by 67 00, and
    // without one by 6D 00.
    if (strict_ && a.hasLe && Returns_No_Data(a)) return Response::Status(sw::kWrongLength);
    Response r;
    switch (a.ins) {
        case app::kInsSelect:
            r = Select(a);
            break;
        case app::kInsReadBinary:
            r = ReadBinary(a);
            break;
        case app::kInsUpdateBinary:
            r = UpdateBinary(a);
            break;
        case app::kInsGetChallenge:
            r = GetChallenge(a);
            break;
        case app::kInsEcho:
            r = Echo(a);
            break;
        default:
            return Response::Status(sw::kInsNotSupported);
    }
    // Without an Le, Ne() is 0, which drops all data and keeps the status word.
    if (r.data.size() > a.Ne()) r.data.resize(a.Ne());
    return r;
}

Bytes CardApp::Execute(const std::uint8_t* command, std::size_t n) {
    const auto apdu = ParseCommandApdu(command, n);
    return apdu ? Process(*apdu).Encode() : Response::Status(sw::kWrongLength).Encode();
}

// Each length is a single byte, which is enough while a body stays below 128 bytes. The
// application's DF gives 6F 0D: nine bytes for the AID entry and four for the file id.
Bytes CardApp::Fci(const File& f) const {
    Bytes body;
    if (f.id == app::kDf) {
        body = {0x84, static_cast<std::uint8_t>(sizeof app::kAid)};
        body.insert(body.end(), std::begin(app::kAid), std::end(app::kAid));
        body.insert(body.end(), {0x83, 0x02, 0x7F, 0x10});
        Bytes fci = {0x6F, static_cast<std::uint8_t>(body.size())};
        fci.insert(fci.end(), body.begin(), body.end());
        return fci;
    }
    if (f.isDf) {
        body = {0x82, 0x01, 0x38};
    } else {
        // Only an EF gets here; a DF's contents pointer is null. The 300-byte file gives 80 02 01
        // 2C.
        const std::size_t size = f.contents->size();
        body = {0x80,
                0x02,
                static_cast<std::uint8_t>(size >> 8),
                static_cast<std::uint8_t>(size & 0xFF),
                0x82,
                0x01,
                0x01};
    }
    body.insert(body.end(), {0x83, 0x02, static_cast<std::uint8_t>(f.id >> 8),
                             static_cast<std::uint8_t>(f.id & 0xFF)});
    Bytes fcp = {0x62, static_cast<std::uint8_t>(body.size())};
    fcp.insert(fcp.end(), body.begin(), body.end());
    return fcp;
}

Response CardApp::Select(const CommandApdu& a) {
    if (a.p2 != 0x00 && a.p2 != 0x04 && a.p2 != app::kSelectNoData)
        return Response::Status(sw::kWrongP1P2);
    const File* found = nullptr;
    if (a.p1 == app::kSelectByAid) {
        if (a.data.empty() || a.data.size() > 16) return Response::Status(sw::kWrongLength);
        if (a.data.size() == sizeof app::kAid &&
            std::memcmp(a.data.data(), app::kAid, sizeof app::kAid) == 0)
            found = Find(app::kDf);
    } else if (a.p1 == app::kSelectByFileId || a.p1 == app::kSelectEfInDf) {
        if (a.data.size() != 2) return Response::Status(sw::kWrongLength);
        const std::uint16_t id = Be16(a.data);
        const File* f = Find(id);
        // The MF is reachable from anywhere, another file only from its parent: 0102 is found by
        // id only while 7F10 is the current DF. Selection by AID has no such condition.
        const bool reachable = f && (id == app::kMf || f->parent == currentDf_);
        if (reachable && (a.p1 != app::kSelectEfInDf || !f->isDf)) found = f;
    } else {
        return Response::Status(sw::kWrongP1P2);
    }
    if (!found) return Response::Status(sw::kFileNotFound);
    // The selection changes only after every check has passed, so a failed SELECT leaves the old
    // one in place. A new DF clears the EF, or reads would go on in a file of the previous DF.
    if (found->isDf) {
        currentDf_ = found->id;
        currentEf_ = nullptr;
    } else {
        currentEf_ = found;
    }
    if (a.p2 == app::kSelectNoData || !a.hasLe) return Response::Status(sw::kOk);
    return Response{Fci(*found), sw::kOk};
}

Response CardApp::ReadBinary(const CommandApdu& a) {
    if (!a.data.empty() || !a.hasLe) return Response::Status(sw::kWrongLength);
    if (a.p1 & 0x80) return Response::Status(sw::kFunctionNotSupported);
    if (!currentEf_) return Response::Status(sw::kNoCurrentEf);
    const Bytes& file = *currentEf_->contents;
    const std::size_t offset = static_cast<std::size_t>(a.p1 << 8 | a.p2);
    if (offset >= file.size()) return Response::Status(sw::kOffsetOutside);
    const std::size_t left = file.size() - offset;
    std::size_t n = a.le ? a.le : std::min<std::size_t>(left, 256);
    // Only an explicit Le can exceed what is left, so the count is below 255 and fits SW2. At
    // offset 290 of 300, an Le of 20 gives 6C 0A.
    if (n > left) return Response::Status(static_cast<std::uint16_t>(sw::kWrongLeBase | left));
    return Response{Bytes(file.begin() + static_cast<std::ptrdiff_t>(offset),
                          file.begin() + static_cast<std::ptrdiff_t>(offset + n)),
                    sw::kOk};
}

Response CardApp::UpdateBinary(const CommandApdu& a) {
    if (a.data.empty()) return Response::Status(sw::kWrongLength);
    if (a.p1 & 0x80) return Response::Status(sw::kFunctionNotSupported);
    if (!currentEf_) return Response::Status(sw::kNoCurrentEf);
    if (!currentEf_->writable) return Response::Status(sw::kSecurityNotSatisfied);
    Bytes& file = *currentEf_->contents;
    const std::size_t offset = static_cast<std::size_t>(a.p1 << 8 | a.p2);
    // An offset equal to the size passes here and fails the next check, as there is at least one
    // byte to write: 300 gives 6A 84, 301 gives 6B 00.
    if (offset > file.size()) return Response::Status(sw::kOffsetOutside);
    // Refusing the whole write keeps the file at its fixed size and avoids a partial update.
    if (offset + a.data.size() > file.size()) return Response::Status(sw::kNotEnoughSpace);
    std::copy(a.data.begin(), a.data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    return Response::Status(sw::kOk);
}

Response CardApp::GetChallenge(const CommandApdu& a) {
    if (a.p1 || a.p2) return Response::Status(sw::kWrongP1P2);
    if (!a.data.empty() || !a.hasLe) return Response::Status(sw::kWrongLength);
    Response r;
    r.data.resize(a.Ne());
    for (auto& b : r.data)
        b = rng_.Byte();
    return r;
}

Response CardApp::Echo(const CommandApdu& a) {
    if (a.p1 == app::kEchoMirror) {
        if (a.p2) return Response::Status(sw::kWrongP1P2);
        // Le 00 asks for up to 256 bytes, as for every short command.
        const std::size_t want = a.Ne();
        Response r;
        if (a.data.empty()) {
            r.data.resize(want);
            for (std::size_t i = 0; i < want; ++i)
                r.data[i] = app::EchoPattern(i);
        } else {
            // Five data bytes with Le 3 return the first three; without an Le nothing is copied.
            r.data.assign(a.data.begin(), a.data.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(want, a.data.size())));
        }
        return r;
    }
    if (a.p1 == app::kEchoFixed) {
        const std::size_t held = a.p2 ? a.p2 : 256;
        if (!a.hasLe) return Response::Status(sw::kOk);
        // For P2 00 the card holds 256 bytes, so a nonzero Le never matches and gets 6C 00, whose
        // 00 again means 256.
        if (a.le && a.le != held)
            return Response::Status(static_cast<std::uint16_t>(sw::kWrongLeBase | (held & 0xFF)));
        Response r;
        r.data.resize(held);
        for (std::size_t i = 0; i < held; ++i)
            r.data[i] = app::EchoPattern(i);
        return r;
    }
    return Response::Status(sw::kWrongP1P2);
}

}  // namespace qv::emu
