# fw_fuzz_target(NAME n SOURCES ... [HELPERS ...] [INCLUDES ...] [LINK libs...] CORPUS dir)
# With FWUPDATE_FUZZ on and clang: a libFuzzer binary run briefly by ctest (label fuzz), its
# new inputs kept in the build tree so the committed seeds stay as they are. Otherwise: the
# same sources with a replay main (label unit).
# HELPERS are test stand-ins (a fake device) built without the fuzzer's coverage, still under
# the sanitizers: their branches say nothing about the code under test, and every edge they
# add is one more feature the fuzzer collects and weighs at each execution.
function(fw_fuzz_target)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;HELPERS;INCLUDES;LINK" ${ARGN})
  if(FWUPDATE_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${F_NAME} ${F_SOURCES} ${F_HELPERS})
    set_source_files_properties(${F_HELPERS} TARGET_DIRECTORY ${F_NAME} PROPERTIES COMPILE_OPTIONS
      "-fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table")
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-work)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${F_NAME}
             COMMAND ${F_NAME} -max_total_time=20 -timeout=5 -rss_limit_mb=1024
                     -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/ ${work} ${F_CORPUS})
    set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 120)
  else()
    add_executable(${F_NAME} ${F_SOURCES} ${F_HELPERS}
                   ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replay_main.cpp)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${F_CORPUS})
    set_tests_properties(${F_NAME} PROPERTIES LABELS unit TIMEOUT 120)
  endif()
  target_include_directories(${F_NAME} PRIVATE ${F_INCLUDES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LINK} Threads::Threads)
endfunction()
