# The media tunnel: packets and keys, transports, proxies, stacks, the tunnel
# core and the recording writer, with the Python peer and reader of tools/.
if(TARGET orv_tunnel)
    orv_add_test(tunnel_test
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/TunnelPacket_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelSocket_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelStack_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/HttpProxy_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/IVCSaver_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/CTunnel_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TCPTunnelSocket_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelRelay_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ProxyTestSupport.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelPeer.cpp
        LIBS orv_tunnel)
endif()

if(TARGET orv_tunnel)
    orv_add_fuzzer(tunnel_packet_fuzz SOURCES ${PROJECT_SOURCE_DIR}/fuzz/tunnel_packet_fuzz.cpp LIBS orv_tunnel)
    orv_add_fuzzer(proxy_response_fuzz SOURCES ${PROJECT_SOURCE_DIR}/fuzz/proxy_response_fuzz.cpp LIBS orv_tunnel)
    orv_add_fuzzer(tunnel_stream_fuzz SOURCES ${PROJECT_SOURCE_DIR}/fuzz/tunnel_stream_fuzz.cpp LIBS orv_tunnel)
    orv_add_benchmark(tunnel_crypto_bench SOURCES ${PROJECT_SOURCE_DIR}/bench/tunnel_crypto_bench.cpp LIBS orv_tunnel)
endif()

# The meeting's media reflector (tools/media_reflector.py) with three Python
# tunnel peers, two over UDP and one over TCP.
add_test(NAME MediaReflector.ThreePeers
    COMMAND ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/media_reflector_test.py)
orv_set_test_environment(MediaReflector.ThreePeers)
