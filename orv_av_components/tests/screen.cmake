# Screen sharing and remote control (orv_screen), with Python peers on
# loopback UDP and FFmpeg decoding what the sender sends.
if(NOT TARGET orv_screen)
    return()
endif()
orv_add_test(orv_screen_sharing_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenSharing_test.cpp
    LIBS orv_screen)
target_include_directories(orv_screen_sharing_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
orv_add_test(orv_remote_control_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/RemoteControl_test.cpp
    LIBS orv_screen)
target_include_directories(orv_remote_control_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(TARGET orv_endpoint)
    orv_add_test(orv_endpoint_screen_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/JVEndPointScreen_test.cpp ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelPeer.cpp
        LIBS orv_endpoint)
    target_include_directories(orv_endpoint_screen_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
