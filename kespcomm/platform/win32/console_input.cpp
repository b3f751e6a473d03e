// The console's questions to its terminal (see platform/console.h): a
// Windows console, not a pipe or a file.
#include <windows.h>

#include "platform/console.h"

namespace {
HANDLE input_handle() { return GetStdHandle(STD_INPUT_HANDLE); }
}  // namespace

bool console_input_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(input_handle(), &mode) != 0;
}

bool console_output_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool console_take_typed_line() {
    if (!console_input_is_terminal()) return false;
    HANDLE in = input_handle();
    INPUT_RECORD events[64];
    DWORD count = 0;
    if (!PeekConsoleInputA(in, events, 64, &count)) return false;
    bool enter = false;
    for (DWORD i = 0; i < count && !enter; ++i)
        enter = events[i].EventType == KEY_EVENT && events[i].Event.KeyEvent.bKeyDown &&
                events[i].Event.KeyEvent.wVirtualKeyCode == VK_RETURN;
    if (!enter) return false;
    // In line mode the read hands over the typed line, which is there already.
    char line[256];
    DWORD got = 0;
    ReadConsoleA(in, line, sizeof line, &got, nullptr);
    return true;
}
