# Installs the build tree into a staging prefix, moves the prefix elsewhere,
# and builds and runs a consumer against the moved copy. Also refuses
# installed CMake files that name an absolute path of this machine, since
# those break the package wherever it is unpacked.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DSOURCE_DIR=...
#         -DGENERATOR=... -DCXX_COMPILER=... -DBUILD_TYPE=... [-DCXX_FLAGS=...]
#         -P relocate.cmake
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    list(JOIN ARGV " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
endfunction()

set(staged ${WORK_DIR}/staged)
set(moved ${WORK_DIR}/moved)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staged})
file(RENAME ${staged} ${moved})

# Every absolute path in the installed CMake files: quoted, or an item of a
# list. The package may only refer to itself relative to its own location.
file(GLOB_RECURSE cmake_files ${moved}/*.cmake)
if(NOT cmake_files)
  message(FATAL_ERROR "no CMake files installed under ${moved}")
endif()
foreach(file ${cmake_files})
  file(STRINGS ${file} lines REGEX "[\";]/[^ \t\"]")
  foreach(line ${lines})
    if(NOT line MATCHES "^[ \t]*#")
      message(SEND_ERROR "absolute path in ${file}:\n  ${line}")
    endif()
  endforeach()
  file(READ ${file} text)
  foreach(local ${staged} ${SOURCE_DIR} ${BUILD_DIR})
    string(FIND "${text}" "${local}" at)
    if(NOT at EQUAL -1)
      message(SEND_ERROR "${file} names ${local}")
    endif()
  endforeach()
endforeach()

set(consumer ${WORK_DIR}/consumer)
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}"
  -DCMAKE_PREFIX_PATH=${moved} -DEXPECTED_PREFIX=${moved})
run(${CMAKE_COMMAND} --build ${consumer})
run(${consumer}/consumer ${WORK_DIR}/consumer.3mf)
message(STATUS "consumer built against ${moved} and wrote ${WORK_DIR}/consumer.3mf")
