# Flags shared by every target of the project.
add_library(kv2wav_flags INTERFACE)
target_compile_options(kv2wav_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  # Clang 14 reports a type alias used only as a qualifier in a generic lambda.
  $<$<CXX_COMPILER_ID:Clang>:-Wno-unused-local-typedef>
  # Bit-exact doubles: no fused multiply-add, IEEE double precision everywhere.
  -ffp-contract=off -fno-fast-math)
# WebAssembly is 32-bit too, but has IEEE doubles of its own.
if(NOT EMSCRIPTEN AND (CMAKE_SYSTEM_PROCESSOR MATCHES "i[3-6]86" OR CMAKE_SIZEOF_VOID_P EQUAL 4))
  target_compile_options(kv2wav_flags INTERFACE -msse2 -mfpmath=sse)
endif()
if(KV2WAV_WERROR)
  target_compile_options(kv2wav_flags INTERFACE -Werror)
endif()
# Sanitized libraries leave the runtime's symbols to the program that loads them.
if(KV2WAV_SANITIZE OR KV2WAV_TSAN)
  set(KV2WAV_SANITIZED ON)
else()
  set(KV2WAV_SANITIZED OFF)
endif()
if(KV2WAV_TSAN)
  target_compile_options(kv2wav_flags INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kv2wav_flags INTERFACE -fsanitize=thread)
endif()
if(KV2WAV_SANITIZE)
  # GCC leaves float-cast-overflow out of "undefined"; every double to integer
  # conversion must be checked.
  set(KV2WAV_SANITIZERS address,undefined,float-cast-overflow)
  target_compile_options(kv2wav_flags INTERFACE
    -fsanitize=${KV2WAV_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kv2wav_flags INTERFACE -fsanitize=${KV2WAV_SANITIZERS})
endif()
