# The media tunnel: packets and keys, transports, proxies, stacks, the tunnel
# core and the recording writer, with the Python peer and reader of tools/.
if(TARGET orv_tunnel)
    orv_add_test(tunnel_test
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/TunnelPacket_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
        LIBS orv_tunnel)
endif()
