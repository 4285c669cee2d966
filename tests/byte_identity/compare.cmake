# Runs WRITER into OUT_DIR, then checks every file it wrote against the digests
# in EXPECTED ("<sha256>  <file name>" lines): same set of names, same bytes.
file(REMOVE_RECURSE ${OUT_DIR})
file(MAKE_DIRECTORY ${OUT_DIR})
execute_process(COMMAND ${WRITER} ${OUT_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "writer failed: ${result}")
endif()

file(GLOB written RELATIVE ${OUT_DIR} ${OUT_DIR}/*)
list(SORT written)
set(actual "")
foreach(name ${written})
  file(SHA256 ${OUT_DIR}/${name} digest)
  string(APPEND actual "${digest}  ${name}\n")
endforeach()

if(UPDATE)
  file(WRITE ${EXPECTED} "${actual}")
  message(STATUS "recorded ${EXPECTED}")
  return()
endif()

file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  file(WRITE ${OUT_DIR}.actual.sha256 "${actual}")
  message(FATAL_ERROR "package bytes changed; expected:\n${expected}\nactual:\n${actual}")
endif()
