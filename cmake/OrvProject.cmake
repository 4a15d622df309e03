# Build options and the helpers every folder uses to declare tests, fuzz
# targets and benchmarks.

option(ORV_WERROR "Treat compiler warnings as errors" OFF)
set(ORV_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address' (ASan + UBSan) or 'thread'")
option(ORV_FUZZ "Build libFuzzer targets (needs clang)" OFF)
option(ORV_BENCH "Build benchmarks" ON)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra)
if(ORV_WERROR)
    add_compile_options(-Werror)
endif()

if(ORV_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(ORV_SANITIZE STREQUAL "thread")
    # -Wno-tsan: asio's reference counts release with an acquire fence,
    # which ThreadSanitizer does not model; GCC warns at every use.
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    add_link_options(-fsanitize=thread)
elseif(NOT ORV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORV_SANITIZE must be empty, 'address' or 'thread'")
endif()

# What the tests of a sanitizer run need in their environment, as lists of
# NAME=value items (empty without sanitizers):
#   ORV_TEST_ENVIRONMENT  every test: the sanitizers' options, with the
#                         suppressions for the libraries that are not
#                         instrumented (Qt, GLib);
#   ORV_HOST_ENVIRONMENT  in addition, a host that is not instrumented (the
#                         system's Python loading our libraries with ctypes):
#                         the sanitizer's runtime preloaded, and no report of
#                         the interpreter's own leaks.
set(ORV_TEST_ENVIRONMENT "")
set(ORV_HOST_ENVIRONMENT "")
if(ORV_SANITIZE)
    set(suppressions ${PROJECT_SOURCE_DIR}/cmake/sanitizers)
    if(ORV_SANITIZE STREQUAL "address")
        set(runtime asan)
        set(ORV_TEST_ENVIRONMENT
            "ASAN_OPTIONS=detect_leaks=1"
            "LSAN_OPTIONS=suppressions=${suppressions}/lsan.supp:print_suppressions=0"
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
        set(ORV_HOST_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    else()
        set(runtime tsan)
        set(ORV_TEST_ENVIRONMENT
            "TSAN_OPTIONS=suppressions=${suppressions}/tsan.supp:print_suppressions=0")
    endif()
    # The C++ library comes with the runtime: an interpreter loads it only
    # with our library, too late for the runtime to find what it intercepts
    # (__cxa_throw).
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.so
        OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
        OUTPUT_VARIABLE cxx_runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND ORV_HOST_ENVIRONMENT "LD_PRELOAD=${runtime_path}:${cxx_runtime_path}")
    # A later item of the same name wins: the host's options over the tests'.
    set(ORV_HOST_ENVIRONMENT ${ORV_TEST_ENVIRONMENT} ${ORV_HOST_ENVIRONMENT})
endif()

if(ORV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ORV_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# The system's Python, which has the Debian packages the tests rely on
# (python3-cryptography), whatever python3 comes first on PATH.
find_program(ORV_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

find_package(GTest REQUIRED)
include(GoogleTest)

# Every test finds the tools it runs on PATH (scripts/setup installs them
# all; a missing one fails the test by name). squid is in /usr/sbin, which
# not every user's PATH has: the tests' PATH ends with the system folders. A
# test property and its value, for the PROPERTIES of a test.
set(ORV_TEST_PATH ENVIRONMENT_MODIFICATION "PATH=path_list_append:/usr/sbin:/sbin")

# orv_add_test(<name> [SERIAL] [SERIAL_CASES <gtest filter>] [RESOURCE_LOCK <lock>]
#              SOURCES <files...> LIBS <targets...>)
# A GoogleTest program whose cases CTest discovers one by one. SERIAL runs
# each case alone: cases that keep real time (audio and picture pace, an X
# server's answers) must not share the processors with other tests.
# SERIAL_CASES runs alone only the cases the filter names
# ("Suite.Case:Suite2.*"), the others beside other tests. A case run alone
# gets a TIMEOUT of ORV_REALTIME_TIMEOUT seconds and the label "realtime".
# RESOURCE_LOCK keeps every case apart from the other tests holding the same
# lock (a fixed port; ORV_MEDIA_PORTS_LOCK for the product's default media
# ports, UDP 60000 and up).
set(ORV_REALTIME_TIMEOUT 120)
set(ORV_MEDIA_PORTS_LOCK udp_60000)
function(orv_add_test name)
    cmake_parse_arguments(ARG "SERIAL" "SERIAL_CASES;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    # The environment goes through env(1): gtest_discover_tests splits a
    # list-valued ENVIRONMENT property into separate arguments.
    set(emulator /usr/bin/env ORV_SOURCE_DIR=${PROJECT_SOURCE_DIR}
        ORV_BINARY_DIR=${PROJECT_BINARY_DIR} ORV_PYTHON=${ORV_PYTHON} ${ORV_TEST_ENVIRONMENT})
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
    set(lock)
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    set(serial PROPERTIES ${ORV_TEST_PATH} RUN_SERIAL TRUE TIMEOUT ${ORV_REALTIME_TIMEOUT} LABELS realtime ${lock})
    set(shared PROPERTIES ${ORV_TEST_PATH} ${lock})
    if(ARG_SERIAL)
        gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} ${serial} DISCOVERY_TIMEOUT 60)
    elseif(ARG_SERIAL_CASES)
        gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} TEST_FILTER "${ARG_SERIAL_CASES}"
            ${serial} DISCOVERY_TIMEOUT 60)
        gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} TEST_FILTER "-${ARG_SERIAL_CASES}"
            ${shared} DISCOVERY_TIMEOUT 60)
    else()
        gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} ${shared} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# orv_set_test_environment(<test> [HOST] [NAME=value...])
# The environment of a test added with add_test: the items given, those of
# a sanitizer run (ORV_HOST_ENVIRONMENT's with HOST, for a host that is not
# instrumented and loads our libraries) and the tests' PATH.
function(orv_set_test_environment test)
    cmake_parse_arguments(ARG "HOST" "" "" ${ARGN})
    set(environment ${ARG_UNPARSED_ARGUMENTS} ${ORV_TEST_ENVIRONMENT})
    if(ARG_HOST)
        set(environment ${ARG_UNPARSED_ARGUMENTS} ${ORV_HOST_ENVIRONMENT})
    endif()
    if(environment)
        set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    set_tests_properties(${test} PROPERTIES ${ORV_TEST_PATH})
endfunction()

# orv_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target, built only with ORV_FUZZ (see scripts/fuzz).
function(orv_add_fuzzer name)
    if(NOT ORV_FUZZ)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# orv_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program under bench/ of the build folder; never run by CTest.
function(orv_add_benchmark name)
    if(NOT ORV_BENCH OR ORV_FUZZ)
        return()
    endif()
    find_package(benchmark REQUIRED)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
