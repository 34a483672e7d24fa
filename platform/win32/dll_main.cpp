// The DLL's own entry point: there is no C runtime to start. Loading and unloading do nothing;
// every setting holds its constant initial value from the moment the image is mapped.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
