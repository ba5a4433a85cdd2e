// The tour that `make demo` runs on the built-in emulator.
#include <cstdio>

#include "card_app_layout.h"
#include "commands.h"

namespace qvcard {

// Runs the tour on one session and returns 1 at the first step that fails. Slot 2 is selected
// last, so the presence check and the power-down at the end are about its card.
int Command_Demo(Session& s) {
    namespace app = qv::emu::app;
    std::printf("== Reader opened on COM1 (the built-in emulator); line at %u baud\n",
                s.Reader().Line_Rate());
    std::printf("\n== Slot 1: a T=0 card\n");
    s.Select_Slot(1);
    if (!s.Power_Up(true)) return 1;
    // The fifth byte announces the length of the AID, which the insert below appends.
    Bytes select{0x00, app::kInsSelect, app::kSelectByAid, 0x00, sizeof app::kAid};
    select.insert(select.end(), std::begin(app::kAid), std::end(app::kAid));
    const Bytes selectEf{0x00, app::kInsSelect,       app::kSelectEfInDf,     app::kSelectNoData,
                         0x02, app::kEfIdentity >> 8, app::kEfIdentity & 0xFF};
    const Bytes read{0x00, app::kInsReadBinary, 0x00, 0x00, app::kEfIdentitySize};
    const Bytes challenge{0x00, app::kInsGetChallenge, 0x00, 0x00, 0x08};
    // The order counts: the application is selected first, then the file inside it, then the read
    // takes its bytes from the file now selected.
    for (const Bytes& apdu : {select, selectEf, read, challenge})
        if (s.Send(apdu) != 0x9000) return 1;

    std::printf("\n== Slot 2: a T=1 card; a 255-byte echo travels in chained blocks both ways\n");
    s.Select_Slot(2);
    if (!s.Power_Up(true)) return 1;
    Bytes echo{0x00, app::kInsEcho, app::kEchoMirror, 0x00, 0xFF};
    // Fills in 255 down to 1, so no two bytes are alike and a lost or swapped block shows in the
    // comparison.
    for (int i = 0; i < 255; ++i)
        echo.push_back(static_cast<std::uint8_t>(255 - i));
    echo.push_back(0xFF);
    Bytes data;
    if (s.Send(echo, &data) != 0x9000) return 1;
    // Leaves out the 5 header bytes and the closing Le: 261 - 6 = 255 bytes.
    if (data != Bytes(echo.begin() + 5, echo.end() - 1)) {
        s.Fail("the echo came back different");
        return 1;
    }
    std::printf("echo: %zu bytes sent, the same %zu bytes back\n", data.size(), data.size());

    std::printf("\n== Card presence and power-down\n");
    if (Command_Status(s) != 0 || Command_Off(s) != 0) return 1;
    std::printf("\n== Closing the reader\n");
    return 0;
}

}  // namespace qvcard
