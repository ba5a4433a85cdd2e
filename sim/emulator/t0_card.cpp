/*
 * Puts T=0 reply rules around a card application. OnCommand parses a command and either runs it
 * through the application or, for GET RESPONSE, serves bytes held from an earlier case-4 command.
 * Held data lasts only until a different or unreadable command arrives.
 */
#include "t0_card.h"

#include "card_app_layout.h"

namespace qv::emu {

namespace {
std::uint16_t WithCount(std::uint16_t base, std::size_t n) {
    return static_cast<std::uint16_t>(base | (n & 0xFF));  // 256 travels as 00
}
}  // namespace

Bytes T0Card::GetResponse(const CommandApdu& a) {
    if (held_.empty() || !a.hasLe || !a.data.empty())
        return Response::Status(held_.empty() ? sw::kConditionsNotSatisfied : sw::kWrongLength)
            .Encode();
    const std::size_t want = a.Ne();
    // Asking for too much takes nothing away: the reply names the count held, and the host can ask
    // again.
    if (want > held_.size())
        return Response::Status(WithCount(sw::kWrongLeBase, held_.size())).Encode();
    Response r;
    r.data.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(want));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(want));
    // Fetching 256 of 300 held bytes leaves 44, reported as 61 2C. The command's own status comes
    // only with the last piece.
    r.sw = held_.empty() ? heldSw_ : WithCount(sw::kBytesAvailableBase, held_.size());
    return r.Encode();
}

Bytes T0Card::OnCommand(CardApp& app, const std::uint8_t* cmd, std::size_t n) {
    const auto a = ParseCommandApdu(cmd, n);
    if (!a) {
        held_.clear();
        return Response::Status(sw::kWrongLength).Encode();
    }
    if (a->ins == app::kInsGetResponse && (a->cla & 0xFC) == app::kCla) return GetResponse(*a);
    held_.clear();
    const bool case4 = !a->data.empty() && a->hasLe;
    if (case4) {
        // The card takes the data, then says how much it has: the host fetches it.
        Response r = app.Process(*a);
        if (r.data.empty()) return Response::Status(r.sw).Encode();
        held_ = std::move(r.data);
        heldSw_ = r.sw;
        return Response::Status(WithCount(sw::kBytesAvailableBase, held_.size())).Encode();
    }
    Response r = app.Process(*a);
    // The command has already run, but its data is dropped; the host repeats it with the length
    // named here.
    if (a->hasLe && !r.data.empty() && r.data.size() != a->Ne())
        return Response::Status(WithCount(sw::kWrongLeBase, r.data.size())).Encode();
    return r.Encode();
}

}  // namespace qv::emu
