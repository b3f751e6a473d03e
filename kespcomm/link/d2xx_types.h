// The few D2XX library types and constants this library uses.
#ifndef KESPCOMM_D2XX_TYPES_H
#define KESPCOMM_D2XX_TYPES_H

#include <cstdint>

using FT_HANDLE = void*;
using FT_STATUS = uint32_t;  // 0 = FT_OK
using FT_DEVICE = uint32_t;  // chip type

constexpr FT_STATUS FT_OK = 0;
// Returned by the binding when an entry cannot be called.
constexpr FT_STATUS FT_ENTRY_MISSING = 0xFFFFFFFFu;
inline FT_HANDLE ft_invalid_handle() { return reinterpret_cast<FT_HANDLE>(~uintptr_t{0}); }

constexpr uint32_t FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;  // FT_OpenEx
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr uint16_t FT_FLOW_RTS_CTS = 0x0100;
constexpr uint32_t FT_PURGE_RX = 1;
constexpr uint32_t FT_PURGE_TX = 2;
constexpr uint32_t FT_EVENT_RXCHAR = 1;  // FT_SetEventNotification: bytes received

#endif
