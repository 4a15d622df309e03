# Socket wrapper and packet buffer.
if(TARGET orv_network)
    orv_add_test(network_test
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/CNetworkSocket_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/CNetworkBuffer_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
        LIBS orv_network)
endif()
