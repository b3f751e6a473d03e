// A D2XX library with only the fifteen entries every D2XX library has: it
// passes each call on to the stand-in (found at KESPSIM_D2XX_PATH) and lacks
// the entries that tune the chip's receive path (latency timer, event
// character, event notification), as an older library does.
#include <cstdint>
#include <dlfcn.h>

namespace {
// The stand-in's entry `name`, of the entry's own type F. Looked up in the
// stand-in itself, not through this library, whose entries have the same names.
template <typename F>
F standin(const char* name) {
    static void* const lib = dlopen(KESPSIM_D2XX_PATH, RTLD_NOW | RTLD_LOCAL);
    return reinterpret_cast<F>(dlsym(lib, name));
}
}  // namespace

#define FORWARD(name, params, args)                                   \
    uint32_t name params {                                            \
        static const auto entry = standin<uint32_t(*) params>(#name); \
        return entry args;                                            \
    }

extern "C" {
FORWARD(FT_ListDevices, (void* a, void* b, uint32_t f), (a, b, f))
FORWARD(FT_Open, (int n, void** h), (n, h))
FORWARD(FT_GetDeviceInfo, (void* h, uint32_t* t, uint32_t* id, char* s, char* d, void* x), (h, t, id, s, d, x))
FORWARD(FT_SetBaudRate, (void* h, uint32_t r), (h, r))
FORWARD(FT_SetDataCharacteristics, (void* h, uint8_t w, uint8_t s, uint8_t p), (h, w, s, p))
FORWARD(FT_SetFlowControl, (void* h, uint16_t f, uint8_t on, uint8_t off), (h, f, on, off))
FORWARD(FT_SetTimeouts, (void* h, uint32_t r, uint32_t w), (h, r, w))
FORWARD(FT_Purge, (void* h, uint32_t m), (h, m))
FORWARD(FT_SetDtr, (void* h), (h))
FORWARD(FT_ClrDtr, (void* h), (h))
FORWARD(FT_GetModemStatus, (void* h, uint32_t* s), (h, s))
FORWARD(FT_Write, (void* h, void* b, uint32_t n, uint32_t* w), (h, b, n, w))
FORWARD(FT_GetStatus, (void* h, uint32_t* rx, uint32_t* tx, uint32_t* e), (h, rx, tx, e))
FORWARD(FT_Read, (void* h, void* b, uint32_t n, uint32_t* r), (h, b, n, r))
FORWARD(FT_Close, (void* h), (h))
}
