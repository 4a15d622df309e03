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
# Error texts name the file and line that raised them: name the file by its
# path from the source root, not by where this machine keeps the tree.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(ORV_WERROR)
    add_compile_options(-Werror)
endif()

if(ORV_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(ORV_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT ORV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ORV_SANITIZE must be empty, 'address' or 'thread'")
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

# orv_add_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest program whose cases CTest discovers one by one.
function(orv_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    # The environment goes through env(1): gtest_discover_tests splits a
    # list-valued ENVIRONMENT property into separate arguments.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
        "/usr/bin/env;ORV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORV_BINARY_DIR=${PROJECT_BINARY_DIR};ORV_PYTHON=${ORV_PYTHON}")
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        DISCOVERY_TIMEOUT 60)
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
