// DllMain of the library linked straight into a program: nothing calls it on
// load, so it is a function like the others.
#include "library.h"

extern "C" int DllMain(void* hInst, uint32_t reason, void* reserved) {
    return kespcomm_DllMain(hInst, reason, reserved);
}
