#include "platform/file.h"

#include <windows.h>

#include "system_error.h"

// A file handle, not the C library's text mode: the listing's own CR LF must
// reach the file unchanged.
FileHandle file_open_append(const char* name, int* error) {
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = static_cast<int>(GetLastError());
        return kInvalidFile;
    }
    SetFilePointer(h, 0, nullptr, FILE_END);
    return reinterpret_cast<FileHandle>(h);
}

bool file_write(FileHandle f, const char* data, size_t len, int* error) {
    HANDLE h = reinterpret_cast<HANDLE>(f);
    size_t done = 0;
    while (done < len) {
        DWORD chunk = len - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(len - done);
        DWORD written = 0;
        if (!WriteFile(h, data + done, chunk, &written, nullptr) || written == 0) {
            const DWORD cause = GetLastError();
            if (done > 0) {
                LARGE_INTEGER back;
                back.QuadPart = -static_cast<LONGLONG>(done);
                if (SetFilePointerEx(h, back, nullptr, FILE_CURRENT)) SetEndOfFile(h);
            }
            if (error) *error = static_cast<int>(cause);
            return false;
        }
        done += written;
    }
    return true;
}

void file_close(FileHandle f) { CloseHandle(reinterpret_cast<HANDLE>(f)); }

std::string system_error_text(int error) { return win32_error_text(static_cast<unsigned long>(error)); }
