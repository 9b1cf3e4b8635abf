// A small program on the window kit: a window, a menu and a list. Used by the
// end-to-end and terminal smoke tests, and to measure the idle CPU use.
//   pwdemo [kit options] [--idle | --crash | --echo | --log]
// --idle waits for keys in pw_getkey with a wait function that does nothing;
// --crash dies of SIGSEGV at the first key (the terminal must come back);
// --echo shows the code of every key until q; --log adds a window at the
// layout's bottom and right edges, which grows with the terminal.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/pw/pw.h"

namespace {

PW_WIN g_status = nullptr;
int g_waitCalls = 0;
char g_name[80] = "demo.txt";

int16_t NoWork()
{
    return 0;
}

int16_t CountingWait()
{
    ++g_waitCalls;
    return 0;
}

int16_t ListCallback(PW_WIN w, int16_t op, int16_t index)
{
    switch (op) {
        case PWS_DRAW:
            pw_printf(w, "Entry %02d", index + 1);
            break;
        case PWS_COUNT:
            return 30;
        case PWS_HOTKEY:
            return 0;
        case PWS_OPEN:
            pw_shade(w);
            break;
        case PWS_ENTER:
            pw_warning("Entry %d chosen", index + 1);
            break;
        default:
            break;
    }
    return index;
}

int16_t MenuHandler(int16_t item)
{
    switch (item) {
        case 0: {
            int16_t cur = 0;
            pw_select(4, 40, 10, 0, "List", ListCallback, &cur);
            break;
        }
        case 1:
            pw_warning("A message box: press any key");
            break;
        case 2: {
            PW_WIN w = pw_open(12, 12, 1, 52, "Name", 0, 5);
            pw_shade(w);
            pw_input(w, 0, 1, "", 0, 1, 50, g_name, 79, nullptr, 7);
            pw_close(w);
            pw_printfat(g_status, 2, 1, "Name: %-40s", g_name);
            return -2;
        }
        case 3:
            return -1;
        default:
            break;
    }
    return item;
}

void DemoExit()
{
    std::fprintf(stderr, "pwdemo: exit function ran\n");
}

}  // namespace

int main(int argc, char** argv)
{
    argc = pw_options(argc, argv);
    if (argc < 0) return 1;
    bool idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
    bool crash = argc > 1 && std::strcmp(argv[1], "--crash") == 0;
    bool echo = argc > 1 && std::strcmp(argv[1], "--echo") == 0;
    bool log = argc > 1 && std::strcmp(argv[1], "--log") == 0;
    if (pw_init(argv[0], DemoExit) != 0) {
        std::fprintf(stderr, "Can not initialize window system\n");
        return 1;
    }
    pw_block(pw_win(2), -1, -1, 1, 80, 2);
    pw_header("Window kit demo \xFE pwdemo");
    g_status = pw_open(2, 2, 4, 30, "Status", PWF_STATUS, 1);
    // A column header over the top frame line, as wide as the window.
    pw_putsat(g_status, -1, 0,
              "\xCD\xCD\xCD"
              "State\xD1\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
              "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD");
    pw_putsat(g_status, 0, 1, "Kit demo running");
    pw_printfat(g_status, 2, 1, "Name: %-40s", g_name);
    if (log) {
        PW_WIN w = pw_open(16, 1, 7, 78, "Log", PWF_STATUS, 5);
        pw_puts(w, "The log window reaches the bottom right corner.");
    }
    if (crash) {
        pw_getkey();
        std::raise(SIGSEGV);
    }
    if (echo) {
        for (int k = 0; k != 'q';) {
            k = pw_getkey();
            pw_printfat(g_status, 1, 1, "Key: 0x%04X", static_cast<unsigned>(k));
        }
    } else if (idle) {
        pwl_kbwait(NoWork);
        for (;;) {
            int k = pw_getkey();
            if (k == PWK_ESC) break;
        }
    } else {
        pwl_kbwait(CountingWait);
        static const char* const items[] = {"List", "Message", "Input", "Quit", nullptr};
        int16_t pos = 0;
        pw_menu(8, 10, 0, 0, "Demo menu", items, MenuHandler, &pos);
    }
    pw_quit();
    return 0;
}
