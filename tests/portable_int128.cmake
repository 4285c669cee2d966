# The number-text tests once more, built with the portable 128-bit integers in
# place of the compiler's, so that the fallback for other compilers is checked
# here too. Only the number-text sources are compiled in, not the library.
add_executable(test_serialize_number_text_portable_int128
  ${CMAKE_CURRENT_SOURCE_DIR}/test_serialize_number_text.cpp
  ${PROJECT_SOURCE_DIR}/src/serialize/float_text.cpp
  ${PROJECT_SOURCE_DIR}/src/serialize/text.cpp
  ${PROJECT_SOURCE_DIR}/src/core/errors.cpp)
target_include_directories(test_serialize_number_text_portable_int128 PRIVATE
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_serialize_number_text_portable_int128 PRIVATE OVELUND_3MF_PORTABLE_INT128)
target_link_libraries(test_serialize_number_text_portable_int128 PRIVATE GTest::gtest GTest::gtest_main)
ovelund_3mf_set_warnings(test_serialize_number_text_portable_int128)
gtest_discover_tests(test_serialize_number_text_portable_int128 TEST_PREFIX "PortableInt128."
  DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
