// Register maps from outside (kesp-reg --map): any text is read or refused
// with a message, never followed past its end; a map that loads decodes any
// value of each of its registers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "regtool/register_map.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kesp_regmap::Map map;
    std::string error;
    if (!kesp_regmap::load_text(text, "fuzz.json", map, error)) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    for (const kesp_regmap::Register& reg : map.registers)
        for (uint32_t raw : {0u, 1u, 0x8000u, 0xFFFFu, static_cast<uint32_t>(size)}) {
            kesp_regmap::decode(map, reg, raw);
            kesp_regmap::console_text(map, reg, raw);
        }
    return 0;
}
