# The instrument that every plugin format wraps (plugin/instrument.h) and its
# rate converter, as a static library of its own: the plugins, their tests
# and the fuzz targets link it.
add_library(kv2wav_instrument STATIC ${CMAKE_CURRENT_LIST_DIR}/instrument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program.cpp ${CMAKE_CURRENT_LIST_DIR}/plugin_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rate_converter.cpp)
target_include_directories(kv2wav_instrument PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kv2wav_instrument PUBLIC kv2wav_api kv2wav_presetio kv2wav_flags)
# Debian's mingw-w64 has no libsamplerate: the Windows plugins play at 44,100 Hz alone.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KV2WAV_SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
  target_link_libraries(kv2wav_instrument PUBLIC PkgConfig::KV2WAV_SAMPLERATE)
  target_compile_definitions(kv2wav_instrument PRIVATE KV2WAV_PLUGIN_RESAMPLING)
endif()
