# Independent readers: write_samples writes every kind of package, then
# check_packages.py reads them with zipfile, unzip, ElementTree and xmllint.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(write_samples ${CMAKE_CURRENT_SOURCE_DIR}/readers/write_samples.cpp)
target_link_libraries(write_samples PRIVATE ovelund_3mf::ovelund_3mf)
target_include_directories(write_samples PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
ovelund_3mf_set_warnings(write_samples)

add_test(NAME readers.independent_check
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/readers/check_packages.py
    --writer $<TARGET_FILE:write_samples>
    --out ${CMAKE_CURRENT_BINARY_DIR}/reader_samples
    --schemas ${CMAKE_CURRENT_SOURCE_DIR}/data/schemas)
set_tests_properties(readers.independent_check PROPERTIES TIMEOUT 600)
