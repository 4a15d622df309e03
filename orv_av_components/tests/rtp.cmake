# RTP packets, forward error correction, sessions, network senders and
# receivers.
orv_add_test(rtpfec_test SOURCES rtpfec_test.cpp LIBS orv_network)
target_include_directories(rtpfec_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
orv_add_test(rtpsession_test SOURCES rtpsession_test.cpp LIBS orv_network)
orv_add_test(rtpconnection_test SOURCES rtpconnection_test.cpp LIBS orv_network orv_tunnel)
orv_add_test(CNetwork_test SOURCES CNetwork_test.cpp LIBS orv_network)

orv_add_benchmark(rtp_receive_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/rtp_receive_bench.cpp
    LIBS orv_network orv_tunnel orv_allocation_hook)
orv_add_fuzzer(rtp_receive_fuzz SOURCES ${PROJECT_SOURCE_DIR}/fuzz/rtp_receive_fuzz.cpp LIBS orv_network)
