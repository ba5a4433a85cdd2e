// The kernel's own termios2 (any rate through BOTHER); it cannot share a file with the C
// library's termios, which knows only the classic rate constants.
#include "os/posix/serial_line.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qv::posix {

namespace {

struct ClassicRate {
    unsigned int Code;
    std::uint32_t Rate;
};

// Used both ways: RateOf looks up a code's rate, PutRate a rate's code. A rate that is not here,
// such as 14400 or 28800, goes through BOTHER.
constexpr ClassicRate kClassicRates[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},         {B200, 200},         {B300, 300},         {B600, 600},
    {B1200, 1200},       {B1800, 1800},       {B2400, 2400},       {B4800, 4800},
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

std::uint32_t RateOf(const termios2& t) {
    // Looks at the output rate only. BOTHER matches no entry, so the number in c_ospeed is the
    // answer then.
    const unsigned int code = t.c_cflag & CBAUD;
    for (const ClassicRate& r : kClassicRates) {
        if (r.Code == code) return r.Rate;
    }
    return t.c_ospeed;
}

bool GetTermios(int fd, termios2* t) {
    return ::ioctl(fd, TCGETS2, t) == 0;
}
// TCSETS2 takes effect at once, without waiting for queued output to drain.
bool SetTermios(int fd, const termios2& t) {
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

// A driver that cannot run at a rate takes the nearest one it can; within 2% a UART still
// understands its peer, beyond that the rate counts as refused.
bool CloseEnough(std::uint32_t got, std::uint32_t wanted) {
    const std::uint32_t diff = got > wanted ? got - wanted : wanted - got;
    // Multiplying avoids the rounding of a division, and 64 bits keep the product from
    // overflowing. For 115200 a difference of 2304 still passes, as 2304 * 50 is 115200; 2305 does
    // not.
    return std::uint64_t{diff} * 50 <= wanted;
}

bool PutRate(std::uint32_t rate, termios2* t) {
    if (rate == 0) return false;  // B0 would hang the line up
    // With the CIBAUD bits at zero the input rate follows the output rate.
    t->c_cflag &= ~static_cast<tcflag_t>(CBAUD | CIBAUD);
    t->c_cflag |= BOTHER;
    for (const ClassicRate& r : kClassicRates) {
        if (r.Rate == rate) {
            // A classic rate replaces BOTHER with its own code: 57600 becomes B57600, while 28800
            // keeps BOTHER and is told by the speed fields below.
            t->c_cflag = (t->c_cflag & ~static_cast<tcflag_t>(CBAUD)) | r.Code;
            break;
        }
    }
    t->c_ispeed = rate;
    t->c_ospeed = rate;
    return true;
}

// All checks come before the first change, so a refused frame leaves t alone; the size check also
// keeps the index into kSizes within 0 to 3. Mark and space parity are refused.
bool PutFrame(const LineSettings& s, termios2* t) {
    constexpr unsigned int kSizes[] = {CS5, CS6, CS7, CS8};
    if (s.ByteSize < 5 || s.ByteSize > 8) return false;
    if (s.Parity != kNoParity && s.Parity != kOddParity && s.Parity != kEvenParity) return false;
    if (s.StopBits != kOneStopBit && s.StopBits != kTwoStopBits) return false;
    // CMSPAR is cleared as well: left over from an earlier user, it would turn odd or even parity
    // into mark or space.
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t->c_cflag |= kSizes[s.ByteSize - 5];
    if (s.Parity != kNoParity) t->c_cflag |= PARENB;
    if (s.Parity == kOddParity) t->c_cflag |= PARODD;
    if (s.StopBits == kTwoStopBits) t->c_cflag |= CSTOPB;
    return true;
}

}  // namespace

bool ReadLineSettings(int fd, LineSettings* settings) {
    termios2 t{};
    if (!GetTermios(fd, &t)) return false;
    settings->BaudRate = RateOf(t);
    switch (t.c_cflag & CSIZE) {
        case CS5:
            settings->ByteSize = 5;
            break;
        case CS6:
            settings->ByteSize = 6;
            break;
        case CS7:
            settings->ByteSize = 7;
            break;
        // CSIZE has four values, so what remains here is CS8.
        default:
            settings->ByteSize = 8;
            break;
    }
    // PARODD means something only while PARENB is set, hence the order of the tests.
    settings->Parity = (t.c_cflag & PARENB) == 0   ? kNoParity
                       : (t.c_cflag & PARODD) != 0 ? kOddParity
                                                   : kEvenParity;
    settings->StopBits = (t.c_cflag & CSTOPB) != 0 ? kTwoStopBits : kOneStopBit;
    settings->FlowControl = (t.c_cflag & CRTSCTS) != 0 ? kFlowRtsCts : 0;
    return true;
}

// Starts from the port's present state, so whatever PutRate and PutFrame do not touch is written
// back unchanged.
bool WriteLineSettings(int fd, const LineSettings& settings) {
    termios2 before{};
    if (!GetTermios(fd, &before)) return false;
    termios2 wanted = before;
    if (!PutRate(settings.BaudRate, &wanted) || !PutFrame(settings, &wanted)) return false;
    if (!SetTermios(fd, wanted)) return false;
    termios2 now{};
    // The ioctl can succeed although the driver chose another rate, so the rate is read back. If
    // 28800 was asked and 38400 is reported, the difference of 9600 is too big, and the earlier
    // settings are put back.
    if (GetTermios(fd, &now) && CloseEnough(RateOf(now), settings.BaudRate)) return true;
    SetTermios(fd, before);
    return false;
}

}  // namespace qv::posix
