// A host in C++, built against the installed tree with find_package.
#include <kv2wav.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    return 10;
  }
  const std::string missing = std::string(argv[1]) + "/missing.syn";
  PresetHandle* handle = createPreset();
  if (handle == nullptr) {
    return 1;
  }
  if (loadPreset(handle, missing.c_str()) != 0 ||
      getLastLoadError(reinterpret_cast<uintptr_t>(handle)) != 1) {
    return 2;
  }
  deletePreset(handle);

  CKorvaneLoader a;
  CKorvaneLoader b;
  b = a;
  if (fnKorvaneLoader() != 42 || nKorvaneLoader != 0) {
    return 3;
  }
  std::puts("C++ host ok");
  return 0;
}
