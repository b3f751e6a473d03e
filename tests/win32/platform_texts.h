// What the system itself says, on Windows; tests/support/posix/platform_texts.h
// has Linux's.
#ifndef TESTS_PLATFORM_TEXTS_H
#define TESTS_PLATFORM_TEXTS_H

#include <string>

inline const std::string kDefaultD2xxLibrary = "ftd2xx.dll";

// ERROR_ACCESS_DENIED, as Windows refuses to open a directory as a file.
inline std::string cannot_open_directory_text(const std::string& path) {
    return "Error 5: Cannot open " + path + ": Access denied.";
}

// Why the board server's name opens nothing when no server is there (on
// Windows: none can be).
inline const std::string kNoBoardServerText = "the board server (kespd) is not supported on this system";

#endif
