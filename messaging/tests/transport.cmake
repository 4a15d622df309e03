# The transport interface and the records that cross it.
if(NOT TARGET jvmp_transport)
    return()
endif()

orv_add_test(transport_test
    SOURCES talk_test.cpp
    LIBS jvmp_transport jvmp_secrets_test)

orv_add_test(transport_channel_test
    SOURCES wsp_frame_test.cpp wsp_chan_test.cpp wsp_socket_test.cpp
    LIBS jvmp_transport jvmp_secrets_test)

# End to end over loopback against tools/conference_server.py.
find_package(nlohmann_json 3 REQUIRED)
orv_add_test(transport_loopback_test
    SOURCES asio_talk_test.cpp
    LIBS jvmp_transport jvmp_secrets_test nlohmann_json::nlohmann_json)
