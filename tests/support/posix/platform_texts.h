// What the system itself says, on Linux; tests/win32/platform_texts.h has
// Windows's. The build puts the one of its platform on the include path.
#ifndef TESTS_PLATFORM_TEXTS_H
#define TESTS_PLATFORM_TEXTS_H

#include <string>

// The D2XX library loaded when no other is named.
inline const std::string kDefaultD2xxLibrary = "libftd2xx.so";

// The debug message of a log file that cannot be opened because `path` is a directory.
inline std::string cannot_open_directory_text(const std::string& path) {
    return "Error 21: Cannot open " + path + ": Is a directory";
}

// Why the board server's name opens nothing when no server is there (on
// Windows: none can be).
inline const std::string kNoBoardServerText = "No such file or directory";

#endif
