# Cross build for 32-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-i686):
#   cmake --preset mingw   (CMakePresets.json: build/mingw, Release)
# The library uses no threads there.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
