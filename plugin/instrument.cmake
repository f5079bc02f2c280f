# The instrument that every plugin format wraps (plugin/instrument.h) and its
# rate converter, as a static library of its own: the plugins, their tests
# and the fuzz targets link it.
add_library(kv2wav_instrument STATIC ${CMAKE_CURRENT_LIST_DIR}/instrument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/program.cpp ${CMAKE_CURRENT_LIST_DIR}/plugin_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rate_converter.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KV2WAV_SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
target_include_directories(kv2wav_instrument PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kv2wav_instrument PUBLIC kv2wav_api kv2wav_presetio kv2wav_flags
  PkgConfig::KV2WAV_SAMPLERATE)
