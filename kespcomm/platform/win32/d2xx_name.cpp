#include "platform/dynlib.h"

const char* const kD2xxDefaultLibraryName = "ftd2xx.dll";
