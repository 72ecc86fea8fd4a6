# fw_load_provider_deps_at_start(<targets...>)
# In the sanitizer build, makes an executable that loads the provider (libfwupdate.so, with
# dlopen) load the provider's shared libraries at start instead. Loaded with the provider, the
# libraries that hold thread-local data (libcurl's TLS stack, Kerberos' error tables) get
# dynamic TLS: glibc allocates each thread's block with malloc on first use, and the sanitizer
# runtime, sizing such a block for the leak check, takes one that lands 16 bytes into a page
# for a block of glibc 2.19 and reads a bogus start and size from the 16 bytes before it; the
# leak check at exit then scans that range and dies. Where a block lands depends on every
# allocation before it, so any change may bring the crash or hide it. Loaded at start, their
# TLS is static: scanned with the thread, never guessed, and leak checking stays whole.
function(fw_load_provider_deps_at_start)
  if(NOT FWUPDATE_SANITIZE)
    return()
  endif()
  foreach(t ${ARGN})
    target_link_options(${t} PRIVATE "LINKER:--no-as-needed")
    target_link_libraries(${t} PRIVATE PkgConfig::CURL PkgConfig::SSH2 PkgConfig::CRYPTO)
  endforeach()
endfunction()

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
  fw_load_provider_deps_at_start(${T_NAME})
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
