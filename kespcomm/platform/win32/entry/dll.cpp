// The entry point of kespcomm.dll, called by the loader. It does nothing: it
// runs under the loader lock, where the D2XX library may not be loaded, and
// before the program has set anything up. The library initialises on its
// first call instead, and the exported name DllMain (kespcomm.def) leads to
// kespcomm_DllMain, for a program that calls it itself.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
