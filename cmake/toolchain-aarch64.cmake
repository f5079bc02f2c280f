# Cross build for 64-bit ARM Linux with Debian's cross compiler (package g++-aarch64-linux-gnu):
#   cmake --preset aarch64   (CMakePresets.json: build/aarch64, the library and the golden host)
# The programs run under qemu-user through the emulator below, which finds the target's loader
# and C library in the cross compiler's root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KV2WAV_AARCH64_TRIPLE aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${KV2WAV_AARCH64_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KV2WAV_AARCH64_TRIPLE}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KV2WAV_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KV2WAV_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(KV2WAV_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KV2WAV_QEMU_AARCH64} -L ${CMAKE_FIND_ROOT_PATH})
endif()
