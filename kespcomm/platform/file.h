// Files for the library's logs: opened for appending, written through.
#ifndef KESPCOMM_PLATFORM_FILE_H
#define KESPCOMM_PLATFORM_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

// A file descriptor, or on Windows the HANDLE's value.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Opens name for reading and writing, creating it (mode 0644) and keeping its
// contents, positioned at the end. kInvalidFile on failure, with *error set.
FileHandle file_open_append(const char* name, int* error);
// Writes all len bytes straight to the file (no user-space buffering), so
// what was written survives a crash of the process. All or nothing: when the
// file takes only a part (a full disk), that part is taken back, so that the
// file holds whole texts. False on failure, with *error (when given) set.
bool file_write(FileHandle f, const char* data, size_t len, int* error = nullptr);
void file_close(FileHandle f);
// The system's text for an error code.
std::string system_error_text(int error);

#endif
