# The package bytes must not depend on the OpenMP thread count: one writer,
# run under OMP_NUM_THREADS=1 and =2, and the outputs compared.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(OVELUND_3MF_UNZIP unzip)

add_executable(write_grid ${CMAKE_CURRENT_SOURCE_DIR}/thread_count/write_grid.cpp)
target_link_libraries(write_grid PRIVATE ovelund_3mf::ovelund_3mf)
target_include_directories(write_grid PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
ovelund_3mf_set_warnings(write_grid)

set(OVELUND_3MF_THREAD_COUNT_DIR ${CMAKE_CURRENT_BINARY_DIR}/thread_count)
file(MAKE_DIRECTORY ${OVELUND_3MF_THREAD_COUNT_DIR})
add_test(NAME write.thread_count_independent
  COMMAND ${CMAKE_COMMAND}
    -DWRITER=$<TARGET_FILE:write_grid>
    -DOUT_DIR=${OVELUND_3MF_THREAD_COUNT_DIR}
    -DPYTHON=${Python3_EXECUTABLE}
    -DUNZIP=${OVELUND_3MF_UNZIP}
    -P ${CMAKE_CURRENT_SOURCE_DIR}/thread_count/compare_runs.cmake)
set_tests_properties(write.thread_count_independent PROPERTIES TIMEOUT 600)
