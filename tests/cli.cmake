# The ovelund-3mf tool: its reader tests link the readers library; end-to-end
# runs of the executable check exit statuses, files left behind and a
# convert/detect round trip with a watermark.
target_link_libraries(test_cli_readers PRIVATE ovelund_3mf_cli_readers)
target_link_libraries(test_cli_obj_memory PRIVATE ovelund_3mf_cli_readers)

if(TARGET ovelund_3mf_cli)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME cli.end_to_end
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/cli/test_cli.py
      --tool $<TARGET_FILE:ovelund_3mf_cli>
      --work ${CMAKE_CURRENT_BINARY_DIR}/cli_work)
  set_tests_properties(cli.end_to_end PROPERTIES TIMEOUT 600)
endif()
