# Cross build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64), for the
# plugins: cmake --preset plugin-windows (CMakePresets.json: build/plugin-windows, Release).
# Nothing the plugins link starts a thread of its own.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)
