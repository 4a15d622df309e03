# The transport interface and the records that cross it.
if(NOT TARGET jvmp_transport)
    return()
endif()

orv_add_test(transport_test
    SOURCES talk_test.cpp
    LIBS jvmp_transport jvmp_secrets_test)

find_package(nlohmann_json 3 REQUIRED)
orv_add_test(transport_channel_test
    SOURCES wsp_frame_test.cpp wsp_chan_test.cpp wsp_socket_test.cpp
    LIBS jvmp_transport jvmp_secrets_test nlohmann_json::nlohmann_json orv_allocation_hook)

# End to end over loopback against tools/conference_server.py.
orv_add_test(transport_loopback_test
    SOURCES asio_talk_test.cpp ${PROJECT_SOURCE_DIR}/orv_av_components/tests/TunnelTestSupport.cpp
    LIBS jvmp_transport jvmp_secrets_test nlohmann_json::nlohmann_json)
target_include_directories(transport_loopback_test PRIVATE ${PROJECT_SOURCE_DIR}/orv_av_components/tests)

orv_add_fuzzer(jvmp_channel_stream_fuzz
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/jvmp_channel_stream_fuzz.cpp
    LIBS jvmp_transport jvmp_secrets_test)

orv_add_benchmark(jvmp_channel_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/jvmp_channel_bench.cpp
    LIBS jvmp_transport jvmp_secrets_test orv_allocation_hook)
if(TARGET jvmp_channel_bench)
    target_compile_definitions(jvmp_channel_bench PRIVATE ORV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_include_directories(jvmp_channel_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()

# The test server's own ports (the loopback tests rely on them).
add_test(NAME TransportTestServer.PortsOnBothLoopbacks
    COMMAND ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/conference_server_test.py)
orv_set_test_environment(TransportTestServer.PortsOnBothLoopbacks)
