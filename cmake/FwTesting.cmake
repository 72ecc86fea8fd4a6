# fw_add_gtest(NAME <name> SOURCES <files...> [LINK <libs...>] [LABEL unit|integration]
#              [ENV <VAR=value>] [TIMEOUT <seconds>])
# Builds one GoogleTest executable and registers its tests with CTest.
function(fw_add_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LINK;ENV" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  # gtest_discover_tests passes properties through a generated script that splits lists, so
  # only one environment entry reaches the tests; refuse more rather than drop them.
  list(LENGTH T_ENV env_count)
  if(env_count GREATER 1)
    message(FATAL_ERROR "fw_add_gtest(${T_NAME}): ENV takes one VAR=value entry")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LINK} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    FW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" FW_BUILD_DIR="${PROJECT_BINARY_DIR}")
  # Under AddressSanitizer freed memory keeps its contents unless asked to fill it: then a read
  # of freed memory inside an uninstrumented library (libssh2, libcurl) crashes as well.
  set(env_change "")
  if(FWUPDATE_SANITIZE)
    set(env_change ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::max_free_fill_size=65536")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}" ${env_change})
endfunction()
