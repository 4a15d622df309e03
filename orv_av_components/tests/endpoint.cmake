# The media session object: life cycle, tunnel start and probe, audio.
if(TARGET orv_endpoint)
    orv_add_test(endpoint_test
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/JVConnection_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/JVConnectionAudio_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelPeer.cpp
        LIBS orv_endpoint)
endif()
