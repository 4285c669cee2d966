# The include direction of src/'s rooms (layout/check_includes.cmake holds the table).
add_test(NAME layout.include_rooms
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src
    -P ${CMAKE_CURRENT_SOURCE_DIR}/layout/check_includes.cmake)
