# cmake -DNM=... -DOBJCOPY=... -DIN=object -DOUT=object -P OwnWeakCopies.cmake
# Copies the v3 compilation of a kernel source, giving each weak function outside
# namespace kv::v3 (a shared inline function the compiler did not inline) a name of its own,
# ending in .v3. The linker keeps one copy of a weak function for every caller; without the
# new name it could keep this one, compiled for x86-64-v3, for baseline callers too.
execute_process(COMMAND ${NM} --defined-only ${IN} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ W ([^ ]+)$")
    set(name ${CMAKE_MATCH_1})
    if(NOT name MATCHES "^_ZN2kv2v3")
      string(APPEND names "${name} ${name}.v3\n")
    endif()
  endif()
endforeach()
file(WRITE ${OUT}.names "${names}")
execute_process(COMMAND ${OBJCOPY} --redefine-syms=${OUT}.names ${IN} ${OUT}
  COMMAND_ERROR_IS_FATAL ANY)
