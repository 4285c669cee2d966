# The installed CMake package is relocatable: install, move the prefix, and
# build a consumer against it (tests/install/relocate.cmake).
if(PROJECT_IS_TOP_LEVEL AND NOT CMAKE_CROSSCOMPILING)
  # A library built with the sanitizers needs their runtime in the consumer too.
  set(OVELUND_3MF_CONSUMER_FLAGS "")
  if(OVELUND_3MF_SANITIZE)
    set(OVELUND_3MF_CONSUMER_FLAGS "-fsanitize=address,undefined")
  endif()
  add_test(NAME install.relocatable_package
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/relocate
      -DCONSUMER_DIR=${CMAKE_CURRENT_SOURCE_DIR}/install/consumer
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DGENERATOR=${CMAKE_GENERATOR}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DBUILD_TYPE=$<CONFIG>
      -DCXX_FLAGS=${OVELUND_3MF_CONSUMER_FLAGS}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/install/relocate.cmake)
  set_tests_properties(install.relocatable_package PROPERTIES TIMEOUT 300)
endif()
