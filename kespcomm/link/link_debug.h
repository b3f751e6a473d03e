// Small helpers for the links' debug messages.
#ifndef KESPCOMM_LINK_DEBUG_H
#define KESPCOMM_LINK_DEBUG_H

#include <cstdint>
#include <string>

// The first bytes of a command as "0x41, 0x42, ...": at most two bytes, and
// never more than the command holds ("0x41, ..." for one byte, "..." for none).
// `separator` follows each byte.
std::string command_head_text(const char* str, unsigned count, const char* separator = ", ");

// The low 32 bits of an address, for messages that print it with %x.
inline unsigned address_bits(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

#endif
