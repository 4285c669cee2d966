# Runs WRITER under OMP_NUM_THREADS=1 and =2 into OUT_DIR and fails unless the
# two packages are byte for byte the same and readers accept them.
foreach(threads 1 2)
  set(package ${OUT_DIR}/grid_${threads}_threads.3mf)
  file(REMOVE ${package})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env OMP_NUM_THREADS=${threads} ${WRITER} ${package}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "writer failed with ${threads} thread(s): ${result}")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT_DIR}/grid_1_threads.3mf ${OUT_DIR}/grid_2_threads.3mf
  RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "packages written with 1 and 2 threads differ")
endif()

if(UNZIP)
  execute_process(COMMAND ${UNZIP} -tq ${OUT_DIR}/grid_2_threads.3mf RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "unzip -t rejects the package")
  endif()
endif()
execute_process(
  COMMAND ${PYTHON} -c
    "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip(); sys.exit(bad is not None)"
    ${OUT_DIR}/grid_2_threads.3mf
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Python's zipfile rejects the package")
endif()
