# kv2wav_module_definition(<dll target> <.def file>)
# The DLL's export table comes from the module definition file alone: dlltool
# turns it into an export object that the link takes in, and the linker
# exports nothing of its own. GNU ld's own use of a .def file is not enough:
# with "==" names it sorts the name table by the internal symbols, and the
# loader's binary search then misses exports. dlltool also writes the import
# library in place of the linker's, so that MinGW hosts resolve the symbols
# of this build to the names in the table.
function(kv2wav_module_definition target def)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "dlltool not found; use cmake/toolchain-mingw-i686.cmake")
  endif()
  set(exp ${CMAKE_CURRENT_BINARY_DIR}/${target}.exp)
  add_custom_command(OUTPUT ${exp}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-exp ${exp}
    DEPENDS ${def}
    COMMENT "Export table of ${target} from ${def}"
    VERBATIM)
  set_source_files_properties(${exp} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${exp})
  target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-lib $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()
