// Entry point of the Windows DLL: it only records the module handle. The
// default renderer is built by static initialisation, not here.
#ifdef _WIN32
#include <windows.h>

namespace kv {
HINSTANCE moduleInstance = nullptr;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
  kv::moduleInstance = instance;
  return TRUE;
}
#endif
