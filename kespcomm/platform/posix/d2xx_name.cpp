#include "platform/dynlib.h"

const char* const kD2xxDefaultLibraryName = "libftd2xx.so";
