# What both Windows cross builds share, for the processor its toolchain file sets
# (CMAKE_SYSTEM_PROCESSOR, i686 or x86_64), with Debian's mingw-w64. The win32 thread
# model is preferred: the posix variant would make every binary depend on
# libwinpthread-1.dll.
set(CMAKE_SYSTEM_NAME Windows)

set(KV2WAV_MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KV2WAV_MINGW_TRIPLE}-gcc-win32 ${KV2WAV_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KV2WAV_MINGW_TRIPLE}-g++-win32 ${KV2WAV_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KV2WAV_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KV2WAV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime goes into each binary, so the DLLs, plugins and test programs run
# under wine or on Windows with nothing beside them but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
