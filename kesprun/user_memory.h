// Copies between the caller's memory and ours that report a bad address
// instead of crashing, as the kernel's copy_from_user/copy_to_user do.
#ifndef KESPRUN_USER_MEMORY_H
#define KESPRUN_USER_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace kesprun {

// Copies n bytes from the caller's src into dst. False when any byte of src
// cannot be read (then dst may be partly filled). n = 0 always succeeds.
bool copy_from_user(void* dst, const void* src, size_t n);
// Copies n bytes from src into the caller's dst. False when any byte of dst
// cannot be written (then dst may be partly written, as with the kernel).
bool copy_to_user(void* dst, const void* src, size_t n);

// A user pointer carried as a 64-bit integer in the kernel's structures.
inline void* user_ptr(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

}  // namespace kesprun

#endif
