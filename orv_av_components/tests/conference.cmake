# A conference of 20 channels received by one engine object, and the
# benchmark of its speaker mix.
if(NOT TARGET orv_endpoint)
    return()
endif()
add_executable(orv_conference_test ${CMAKE_CURRENT_LIST_DIR}/JVConference_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/TunnelPeer.cpp)
target_link_libraries(orv_conference_test PRIVATE orv_endpoint orv_rig_realtime GTest::gtest GTest::gtest_main)
target_include_directories(orv_conference_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(orv_conference_test PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;ORV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORV_PYTHON=${ORV_PYTHON};${ORV_TEST_ENVIRONMENT}")
# 40 sessions and 20 receivers at once: alone, so that the loopback keeps pace.
gtest_discover_tests(orv_conference_test
    PROPERTIES ${ORV_TEST_PATH} RUN_SERIAL TRUE TIMEOUT 120 LABELS realtime
    DISCOVERY_TIMEOUT 60)

orv_add_benchmark(conference_mix_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/conference_mix_bench.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/TunnelPeer.cpp
    LIBS orv_endpoint GTest::gtest)
if(TARGET conference_mix_bench)
    target_include_directories(conference_mix_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()

# The 60-second soak of a conference, run by scripts/soak under the sanitizers;
# not a CTest test.
# Its second phase loads libjovira.so through the exports, as the test host does.
add_executable(orv_conference_soak ${CMAKE_CURRENT_LIST_DIR}/JVConferenceSoak.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/TunnelPeer.cpp
    ${PROJECT_SOURCE_DIR}/tools/jovira_host/jovira_exports.cpp)
target_link_libraries(orv_conference_soak PRIVATE orv_endpoint GTest::gtest ${CMAKE_DL_LIBS})
target_include_directories(orv_conference_soak PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tools/jovira_host)
target_compile_definitions(orv_conference_soak PRIVATE "ORV_SOAK_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\""
    "ORV_SOAK_LIBRARY=\"$<TARGET_FILE:jovira>\"")
add_dependencies(orv_conference_soak jovira)
