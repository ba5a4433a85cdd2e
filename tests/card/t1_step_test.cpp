// The T=1 engine driven event by event, with no reader behind it: each case is the card's side
// of an exchange as a table of events, and the actions the engine must answer them with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "card/t1_engine.h"

namespace qv {
namespace {

using A = T1Action::Kind;
using E = T1Event::Kind;

constexpr std::uint32_t kTransactMs = 1000;
constexpr std::uint32_t kResponseMs = 2000;
constexpr std::uint8_t kAny = 0xFF;  // the action's PCB or time-out is not checked

struct Step {
    T1Event in;
    A want;
    std::uint32_t wantValue = kAny;  // the PCB sent, the time-out set, or the result
};

// A block the card sends (with its INF bytes), as the receive after the host's block gives it.
T1Event Block(std::uint8_t pcb, std::vector<std::uint8_t> inf = {}, std::uint32_t nowMs = 0) {
    static std::vector<std::vector<std::uint8_t>> keep;  // the INF outlives the step
    keep.push_back(std::move(inf));
    T1Event e{E::Received, nowMs, QV_OK};
    e.Pcb = pcb;
    e.Inf = keep.back().data();
    e.InfLength = static_cast<std::int32_t>(keep.back().size());
    return e;
}
T1Event Lost(std::uint32_t nowMs = 0) {
    return T1Event{E::Received, nowMs, QV_REPLY_TIMEOUT};
}
T1Event NoBlockReport() {
    T1Event e = Block(0x00, {0x70, 0x12});
    e.Result = QV_STATUS_WORD;
    e.Sw = 0x7012;
    return e;
}
T1Event Timeout(bool ok, std::uint32_t nowMs = 0) {
    T1Event e{E::TimeoutSet, nowMs};
    e.Ok = ok;
    return e;
}
T1Event Resynced(ResultCode r, std::uint32_t nowMs = 0) {
    return T1Event{E::Resynced, nowMs, r};
}
const T1Event kStart{E::Start};
const T1Event kPoweredDown{E::PoweredDown};

struct Case {
    std::string name;
    std::int32_t commandLength;
    std::uint8_t ifsc;
    std::vector<Step> steps;
};

// What the engine's Finish is checked for: the result.
Step Ends(T1Event in, ResultCode r) {
    return Step{in, A::Finish, static_cast<std::uint32_t>(r)};
}

std::uint32_t Value(const T1Action& a) {
    switch (a.What) {
        case A::SendBlock:
            return a.Pcb;
        case A::SetReadTimeout:
            return a.TimeoutMs;
        case A::Finish:
            return static_cast<std::uint32_t>(a.Result);
        default:
            return kAny;
    }
}

void Drive(const Case& c, T1State& s, std::uint8_t* response, T1Link* link) {
    static std::uint8_t command[600] = {};
    T1_Begin(s, command, c.commandLength, response, 300, link, c.ifsc,
             T1Waits{kTransactMs, kResponseMs, true}, 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        const T1Action a = T1_Step(s, step.in);
        ASSERT_EQ(static_cast<int>(a.What), static_cast<int>(step.want)) << c.name << " step " << i;
        if (step.wantValue != kAny) {
            EXPECT_EQ(Value(a), step.wantValue) << c.name << " step " << i;
        }
    }
}

// Repeats a step n times.
std::vector<Step> Times(int n, std::vector<Step> steps) {
    std::vector<Step> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), steps.begin(), steps.end());
    return out;
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
    std::vector<Step> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(T1Step, EveryBoundIsATransition) {
    const std::uint32_t wtx1 = kResponseMs + 200;  // WTX value 1: 2 x 100 ms on the response wait
    const std::uint32_t budgetEnd = t1::kExchangeBudgetMs;
    const std::vector<Case> cases = {
        {"one block each way", 5, 32,
         {{kStart, A::SendBlock, 0x00}, Ends(Block(0x00, {0x90, 0x00}), QV_OK)}},
        {"chained command, each block acknowledged", 40, 32,
         {{kStart, A::SendBlock, 0x20}, {Block(0x90), A::SendBlock, 0x40},
          Ends(Block(0x00, {0x90, 0x00}), QV_OK)}},
        {"chained answer acknowledged with the inverse N(R)", 5, 32,
         {{kStart, A::SendBlock, 0x00}, {Block(0x20, {1}), A::SendBlock, 0x90},
          Ends(Block(0x40, {0x90, 0x00}), QV_OK)}},
        {"lost block asked for twice, then resync", 5, 32,
         {{kStart, A::SendBlock, 0x00}, {Lost(), A::SendBlock, 0x80},
          {NoBlockReport(), A::SendBlock, 0x80}, {Lost(), A::Resync},
          {Resynced(QV_OK), A::SendBlock, 0x00}, Ends(Block(0x00, {0x90, 0x00}), QV_OK)}},
        {"retransmissions bounded", 5, 32,
         Join({{{kStart, A::SendBlock, 0x00}},
               Times(3, {{Block(0x80), A::SendBlock, 0x00}}),
               {{Block(0x80), A::Resync}, {Resynced(QV_REPLY_TIMEOUT), A::PowerDown},
                Ends(kPoweredDown, QV_T1_FAILED)}})},
        {"WTX prolongs one wait, then the transaction's is back", 5, 32,
         {{kStart, A::SendBlock, 0x00}, {Block(0xC3, {1}), A::SetReadTimeout, wtx1},
          {Timeout(true), A::SendBlock, 0xE3}, {Block(0x00, {0x90, 0x00}), A::SetReadTimeout,
                                                 kTransactMs},
          Ends(Timeout(true), QV_OK)}},
        {"WTX capped by what the budget has left", 5, 32,
         {{kStart, A::SendBlock, 0x00},
          {Block(0xC3, {30}, budgetEnd - 15000), A::SetReadTimeout, 15000}}},
        {"WTX never below the transaction's wait", 5, 32,
         {{kStart, A::SendBlock, 0x00},
          {Block(0xC3, {30}, budgetEnd - 10), A::SetReadTimeout, kTransactMs}}},
        {"WTX refused by the port ends the exchange", 5, 32,
         {{kStart, A::SendBlock, 0x00}, {Block(0xC3, {1}), A::SetReadTimeout},
          Ends(Timeout(false), QV_PORT_SETTINGS)}},
        {"the budget spent: no resync, the card powered down", 5, 32,
         {{kStart, A::SendBlock, 0x00}, {Block(0x00, {0x90, 0x00}, budgetEnd), A::PowerDown},
          Ends(kPoweredDown, QV_T1_FAILED)}},
        {"a resync that ends past the budget powers down", 5, 32,
         {{kStart, A::SendBlock, 0x00}, {Lost(), A::SendBlock}, {Lost(), A::SendBlock},
          {Lost(), A::Resync}, {Resynced(QV_OK, budgetEnd), A::PowerDown}}},
        {"S requests bounded", 5, 32,
         Join({{{kStart, A::SendBlock, 0x00}},
               Times(16, {{Block(0xC1, {64}), A::SendBlock, 0xE1}}),
               {{Block(0xC1, {64}), A::Resync}}})},
        {"IFS request of 0 refused", 5, 32,
         {{kStart, A::SendBlock, 0x00}, Ends(Block(0xC1, {0}), QV_T1_FAILED)}},
        {"IFS request of 0 in the chain resynchronises", 5, 32,
         {{kStart, A::SendBlock, 0x00}, {Block(0x20, {1}), A::SendBlock, 0x90},
          {Block(0xC1, {0}), A::Resync}}},
        {"unknown S request refused", 5, 32,
         {{kStart, A::SendBlock, 0x00}, Ends(Block(0xC5), QV_T1_FAILED)}},
        {"abort while sending ends at the acknowledgement", 40, 32,
         {{kStart, A::SendBlock, 0x20}, {Block(0xC2), A::SendBlock, 0xE2},
          Ends(Block(0x90), QV_T1_ABORTED)}},
        {"an IFSC of 0 sends nothing", 5, 0, {Ends(kStart, QV_T1_FAILED)}},
        {"chain repeats bounded", 5, 32,
         Join({{{kStart, A::SendBlock, 0x00}, {Block(0x20, {1}), A::SendBlock, 0x90}},
               Times(3, {{Lost(), A::SendBlock, 0x90}}),
               {{Lost(), A::Resync}}})},
        {"wrong N(S) in the chain fails", 5, 32,
         {{kStart, A::SendBlock, 0x00}, {Block(0x20, {1}), A::SendBlock, 0x90},
          Ends(Block(0x20, {1}), QV_T1_FAILED)}},
        {"bad checksum ends the exchange", 5, 32,
         {{kStart, A::SendBlock, 0x00},
          Ends(T1Event{E::Received, 0, QV_BAD_CHECKSUM}, QV_BAD_CHECKSUM)}},
        {"a send that fails ends the exchange", 5, 32,
         {{kStart, A::SendBlock, 0x00}, Ends(T1Event{E::SendFailed, 0, QV_USB_WRITE_FAILED},
                                             QV_USB_WRITE_FAILED)}},
    };
    for (const Case& c : cases) {
        T1State s;
        std::uint8_t response[300] = {};
        T1Link link;
        Drive(c, s, response, &link);
    }
}

TEST(T1Step, RestartsAndFramesBounded) {
    // A card that loses every block: each attempt asks twice and resynchronises; the fourth
    // failed attempt powers the card down.
    std::vector<Step> lost = {{Lost(), A::SendBlock, 0x80}, {Lost(), A::SendBlock, 0x80},
                              {Lost(), A::Resync}};
    std::vector<Step> steps = {{kStart, A::SendBlock, 0x00}};
    for (int restart = 0; restart < 3; ++restart) {
        steps.insert(steps.end(), lost.begin(), lost.end());
        steps.push_back({Resynced(QV_OK), A::SendBlock, 0x00});
    }
    steps.push_back({Lost(), A::SendBlock});
    steps.push_back({Lost(), A::SendBlock});
    steps.push_back({Lost(), A::PowerDown});
    steps.push_back(Ends(kPoweredDown, QV_T1_FAILED));
    T1State s;
    std::uint8_t response[300] = {};
    Drive({"restarts", 5, 32, steps}, s, response, nullptr);

    // A card that asks for more time for ever is working on the command: once the frames are
    // spent it is powered down, not sent the command again.
    std::vector<Step> wtx = {{kStart, A::SendBlock, 0x00},
                             {Block(0xC3, {1}), A::SetReadTimeout},
                             {Timeout(true), A::SendBlock, 0xE3}};
    for (int frame = 2; frame < 1024; ++frame) {
        wtx.push_back({Block(0xC3, {1}), A::SetReadTimeout, kTransactMs});
        wtx.push_back({Timeout(true), A::SetReadTimeout, kResponseMs + 200});
        wtx.push_back({Timeout(true), A::SendBlock, 0xE3});
    }
    wtx.push_back({Block(0xC3, {1}), A::SetReadTimeout, kTransactMs});
    wtx.push_back({Timeout(true), A::PowerDown});
    Drive({"wtx for ever", 5, 32, wtx}, s, response, nullptr);
}

TEST(T1Step, AnswerAndLinkKept) {
    T1State s;
    std::uint8_t response[300] = {};
    T1Link link;
    link.Synced = true;
    link.NextNs = 1;
    // The first I-block takes the link's N(S); the answer's last block leaves the next one.
    Drive({"link", 5, 32,
         {{kStart, A::SendBlock, 0x40}, {Block(0x20, {1, 2}), A::SendBlock, 0x90},
          Ends(Block(0x40, {0x90, 0x00}), QV_OK)}},
        s, response, &link);
    EXPECT_EQ(s.ResponseLength, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(response, response + 4),
              (std::vector<std::uint8_t>{1, 2, 0x90, 0x00}));
    EXPECT_TRUE(link.Synced);
    EXPECT_EQ(link.NextNs, 0);

    // An exchange that ends without the card's answer leaves the link out of sync.
    Drive({"unanswered", 5, 32, {{kStart, A::SendBlock, 0x00}, Ends(Block(0xC5), QV_T1_FAILED)}},
        s, response, &link);
    EXPECT_FALSE(link.Synced);

    // An answer past the caller's storage is refused whole.
    T1_Begin(s, response, 5, response, 3, nullptr, 32, T1Waits{kTransactMs, kResponseMs, true}, 0);
    T1_Step(s, kStart);
    EXPECT_EQ(T1_Step(s, Block(0x00, {1, 2, 0x90, 0x00})).Result, QV_T1_FAILED);
    EXPECT_EQ(s.ResponseLength, 0u);

    // The card's IFS request is the IFSC the next blocks take.
    std::uint8_t command[40] = {};
    T1_Begin(s, command, 40, response, 300, nullptr, 32, T1Waits{kTransactMs, kResponseMs, true},
             0);
    EXPECT_EQ(T1_Step(s, kStart).InfLength, 32);
    EXPECT_EQ(T1_Step(s, Block(0xC1, {8})).Pcb, 0xE1);
    EXPECT_EQ(s.Ifsc, 8);
    const T1Action next = T1_Step(s, Block(0x90));
    EXPECT_EQ(next.Pcb, 0x40);  // the last 8 bytes: no more to come
    EXPECT_EQ(next.InfLength, 8);
}

}  // namespace
}  // namespace qv
