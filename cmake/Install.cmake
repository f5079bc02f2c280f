# Installs kv2wav (and the kv2wav16 it needs at run time), its header, a
# pkg-config file and a CMake package giving kv2wav::kv2wav, all in the
# component kv2wav.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kv2wav kv2wav16 EXPORT kv2wavTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kv2wav
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kv2wav
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kv2wav)
install(FILES ${PROJECT_SOURCE_DIR}/include/kv2wav.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT kv2wav)
if(NOT WIN32)
  # The C++ layer needs the native additions, which the DLL does not have.
  install(FILES ${PROJECT_SOURCE_DIR}/include/kv2wav.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT kv2wav)
endif()

set(KV2WAV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kv2wav)
install(EXPORT kv2wavTargets NAMESPACE kv2wav:: DESTINATION ${KV2WAV_CMAKE_DIR} COMPONENT kv2wav)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kv2wavConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kv2wavConfig.cmake INSTALL_DESTINATION ${KV2WAV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kv2wavConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kv2wavConfig.cmake ${PROJECT_BINARY_DIR}/kv2wavConfigVersion.cmake
  DESTINATION ${KV2WAV_CMAKE_DIR} COMPONENT kv2wav)

# The .pc file finds its prefix from where it lies, so the tree can move.
set(KV2WAV_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KV2WAV_PC_TO_PREFIX /root/${KV2WAV_PC_DIR} /root)
string(REGEX REPLACE "/$" "" KV2WAV_PC_TO_PREFIX "${KV2WAV_PC_TO_PREFIX}")
# Hosts find the library where it was installed without a loader path of their own.
if(WIN32 OR APPLE)
  set(KV2WAV_PC_RPATH "")
else()
  set(KV2WAV_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/kv2wav.pc.in ${PROJECT_BINARY_DIR}/kv2wav.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kv2wav.pc DESTINATION ${KV2WAV_PC_DIR} COMPONENT kv2wav)
