// DllMain is a function like the others here: nothing calls it on load.
#include "library.h"

extern "C" int DllMain(void* hInst, uint32_t reason, void* reserved) {
    return kespcomm_DllMain(hInst, reason, reserved);
}
