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

# fw_register_gtest(<target> [PREFIX <prefix>] [LABEL <label>] [TIMEOUT <seconds>]
#                   [ENV <VAR=value>] [ENV_MODIFICATION <change>] [SKIP_REGULAR_EXPRESSION <re>]
#                   [PER_TEST])
# Registers a GoogleTest executable with CTest: by default one entry per test (each in a
# process of its own, so they run in parallel); with FWUPDATE_WHOLE_BINARY_TESTS one entry that
# runs the whole binary in one process in random order (`--gtest_shuffle`; GTEST_RANDOM_SEED
# picks the order, else each run takes a new one and prints it), which shows state that one
# test leaves to the next. The two are not mixed in one build: the same test in two processes
# at once would take the same loopback address. PER_TEST keeps one process per test even then,
# for a binary whose every case needs a process that nothing loaded into before.
option(FWUPDATE_WHOLE_BINARY_TESTS "Run each test binary whole and shuffled, one CTest entry each" OFF)
function(fw_register_gtest target)
  cmake_parse_arguments(R "PER_TEST" "PREFIX;LABEL;TIMEOUT;ENV;ENV_MODIFICATION;SKIP_REGULAR_EXPRESSION"
                        "" ${ARGN})
  if(NOT R_LABEL)
    set(R_LABEL unit)
  endif()
  if(NOT R_TIMEOUT)
    set(R_TIMEOUT 300)
  endif()
  if(FWUPDATE_WHOLE_BINARY_TESTS AND NOT R_PER_TEST)
    set(name "${R_PREFIX}${target}")
    add_test(NAME ${name} COMMAND ${target} --gtest_shuffle)
    set_tests_properties(${name} PROPERTIES LABELS "${R_LABEL};whole" TIMEOUT 3600)
    if(R_ENV)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${R_ENV}")
    endif()
    if(R_ENV_MODIFICATION)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION "${R_ENV_MODIFICATION}")
    endif()
    if(R_SKIP_REGULAR_EXPRESSION)
      set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "${R_SKIP_REGULAR_EXPRESSION}")
    endif()
    return()
  endif()
  set(props LABELS ${R_LABEL} TIMEOUT ${R_TIMEOUT} ENVIRONMENT "${R_ENV}")
  if(R_ENV_MODIFICATION)
    list(APPEND props ENVIRONMENT_MODIFICATION "${R_ENV_MODIFICATION}")
  endif()
  if(R_SKIP_REGULAR_EXPRESSION)
    list(APPEND props SKIP_REGULAR_EXPRESSION "${R_SKIP_REGULAR_EXPRESSION}")
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${R_PREFIX}" DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# What every test binary shares, built once per build folder instead of once per binary: the
# check at exit that no thread is left (its object linked into each), and, where the test code
# is compiled unoptimised (below), one precompiled header of GoogleTest and the standard
# headers the tests use most, which every test source reuses. gcc refuses a precompiled header
# made with other code-generation options, so its holder is an executable like the tests, with
# their options. Optimised, gcc 12 warns falsely (-Warray-bounds inside std::string) in a dozen
# test sources once that header comes first, so optimised builds go without it.
#
# With AddressSanitizer and UndefinedBehaviorSanitizer, gcc's optimiser nearly triples the
# compile time of a test source (GoogleTest's assertions expand into much checked code), and
# the test sources are most of that build. FWUPDATE_UNOPTIMIZED_TEST_CODE compiles the code
# under tests/ without it, where the sanitizers see every access; the provider, the host and
# the libraries the tests drive keep the build's optimisation. The normal build compiles the
# tests optimised, with the warnings that need the optimiser.
option(FWUPDATE_UNOPTIMIZED_TEST_CODE "Compile the code under tests/ at -O0" OFF)
set(FW_TEST_CODE_OPTIONS "")
if(FWUPDATE_UNOPTIMIZED_TEST_CODE)
  set(FW_TEST_CODE_OPTIONS -O0)
endif()
add_library(fw_threads_at_exit OBJECT ${PROJECT_SOURCE_DIR}/tests/support/threads_at_exit.cpp)
target_link_libraries(fw_threads_at_exit PRIVATE cimhost_lib GTest::gtest)
target_compile_options(fw_threads_at_exit PRIVATE ${FW_TEST_CODE_OPTIONS})
if(FWUPDATE_UNOPTIMIZED_TEST_CODE)
  file(WRITE ${CMAKE_BINARY_DIR}/fw_test_pch_main.cpp "int main() { return 0; }\n")
  add_executable(fw_test_pch ${CMAKE_BINARY_DIR}/fw_test_pch_main.cpp)
  target_link_libraries(fw_test_pch PRIVATE GTest::gtest Threads::Threads)
  target_compile_options(fw_test_pch PRIVATE ${FW_TEST_CODE_OPTIONS})
  set_target_properties(fw_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
  target_precompile_headers(fw_test_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<algorithm$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<chrono$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<filesystem$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<fstream$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<functional$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<map$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<sstream$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<thread$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>")
endif()
# fw_test_binary(<target>): the shared parts above, for a test executable.
function(fw_test_binary target)
  target_link_libraries(${target} PRIVATE fw_threads_at_exit)
  if(FWUPDATE_UNOPTIMIZED_TEST_CODE)
    target_precompile_headers(${target} REUSE_FROM fw_test_pch)
  endif()
endfunction()

# fw_add_gtest(NAME <name> SOURCES <files...> [LINK <libs...>] [LABEL unit|integration]
#              [ENV <VAR=value>] [TIMEOUT <seconds>] [PER_TEST])
# Builds one GoogleTest executable and registers its tests with CTest.
function(fw_add_gtest)
  cmake_parse_arguments(T "PER_TEST" "NAME;LABEL;TIMEOUT" "SOURCES;LINK;ENV" ${ARGN})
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
  # Every binary also checks at exit that no thread it started is still alive (fw_test_binary).
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LINK} cimhost_lib GTest::gtest GTest::gtest_main
                        Threads::Threads)
  fw_test_binary(${T_NAME})
  fw_load_provider_deps_at_start(${T_NAME})
  target_compile_definitions(${T_NAME} PRIVATE
    FW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" FW_BUILD_DIR="${PROJECT_BINARY_DIR}")
  # Under AddressSanitizer freed memory keeps its contents unless asked to fill it: then a read
  # of freed memory inside an uninstrumented library (libssh2, libcurl) crashes as well.
  set(env_change "")
  if(FWUPDATE_SANITIZE)
    set(env_change "ASAN_OPTIONS=string_append::max_free_fill_size=65536")
  endif()
  set(per_test "")
  if(T_PER_TEST)
    set(per_test PER_TEST)
  endif()
  fw_register_gtest(${T_NAME} LABEL ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENV "${T_ENV}"
                    ENV_MODIFICATION "${env_change}" ${per_test})
endfunction()

# Every C and C++ file as .clang-format lays it out (tools/check-format, clang-format 14).
add_test(NAME format_check COMMAND ${PROJECT_SOURCE_DIR}/tools/check-format)
set_tests_properties(format_check PROPERTIES LABELS unit TIMEOUT 120)
