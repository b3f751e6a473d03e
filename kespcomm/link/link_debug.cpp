#include "link/link_debug.h"

#include <cstdio>

std::string command_head_text(const char* str, unsigned count, const char* separator) {
    std::string text;
    for (unsigned i = 0; i < count && i < 2; ++i) {
        char field[8];
        std::snprintf(field, sizeof field, "0x%2.2x", static_cast<unsigned char>(str[i]));
        text += field;
        text += separator;
    }
    return text + "...";
}
