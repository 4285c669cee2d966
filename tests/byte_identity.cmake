# Byte identity: every kind of package, written from fixed documents, must keep
# the exact bytes recorded in byte_identity/expected.sha256. Re-record only for
# a change that is meant to alter the written bytes:
#   cmake -DWRITER=... -DOUT_DIR=... -DEXPECTED=... -DUPDATE=ON -P compare.cmake
add_executable(write_kinds ${CMAKE_CURRENT_SOURCE_DIR}/byte_identity/write_kinds.cpp)
target_link_libraries(write_kinds PRIVATE ovelund_3mf::ovelund_3mf)
target_include_directories(write_kinds PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
ovelund_3mf_set_warnings(write_kinds)

add_test(NAME write.byte_identity
  COMMAND ${CMAKE_COMMAND}
    -DWRITER=$<TARGET_FILE:write_kinds>
    -DOUT_DIR=${CMAKE_CURRENT_BINARY_DIR}/byte_identity
    -DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/byte_identity/expected.sha256
    -P ${CMAKE_CURRENT_SOURCE_DIR}/byte_identity/compare.cmake)
set_tests_properties(write.byte_identity PROPERTIES TIMEOUT 600)
