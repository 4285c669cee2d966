# Compiler warnings and sanitizers for every target of the project.
if(OVELUND_3MF_SANITIZE OR OVELUND_3MF_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
if(OVELUND_3MF_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OVELUND_3MF_FUZZ needs clang++ (libFuzzer); set CMAKE_CXX_COMPILER")
  endif()
  # Coverage instrumentation everywhere; only the fuzz target links libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(ovelund_3mf_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(OVELUND_3MF_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis misfires inside libstdc++ (<regex>, std::function)
    # once sanitizer instrumentation is added.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  if(OVELUND_3MF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
