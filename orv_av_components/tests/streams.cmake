# Audio and video RTP streams end to end, through a Python relay over
# loopback UDP and over tunnel socket stacks. They run alone: their loss
# counts are exact only while the relay and the receivers keep pace.
add_executable(streams_test streams_test.cpp)
target_link_libraries(streams_test PRIVATE orv_streams orv_tunnel GTest::gtest GTest::gtest_main)
target_include_directories(streams_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
gtest_discover_tests(streams_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES
        ENVIRONMENT "ORV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORV_BINARY_DIR=${PROJECT_BINARY_DIR};ORV_PYTHON=${ORV_PYTHON}"
        ${ORV_TEST_PATH} RUN_SERIAL TRUE TIMEOUT 120 LABELS realtime
    DISCOVERY_TIMEOUT 60)
