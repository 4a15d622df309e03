# Opening the secure channel: TLS configuration and network utilities, TLS
# contexts against openssl s_server, and the HTTP-proxy negotiation against
# squid, tinyproxy and the scripted proxy. The child-process helpers are the
# media tunnel tests' own.
if(NOT TARGET jvmp_channel_setup)
    return()
endif()

set(channel_test_support ${PROJECT_SOURCE_DIR}/orv_av_components/tests/TunnelTestSupport.cpp)
set(channel_test_includes ${PROJECT_SOURCE_DIR}/orv_av_components/tests)

orv_add_test(network_utils_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/network_utils_test.cpp
    LIBS jvmp_channel_setup)

orv_add_test(tls_context_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tls_context_test.cpp ${channel_test_support}
    LIBS jvmp_channel_setup)
target_include_directories(tls_context_test PRIVATE ${channel_test_includes})

orv_add_test(twsp_proxy_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/twsp_proxy_test.cpp ${channel_test_support}
    LIBS jvmp_channel_setup)
target_include_directories(twsp_proxy_test PRIVATE ${channel_test_includes})

orv_add_fuzzer(twsp_proxy_fuzz
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/twsp_proxy_fuzz.cpp
    LIBS jvmp_channel_setup)
