# The conference engine core: dispatch and sending, log-in answers, the two
# configuration texts, the exported functions and the translations.
if(NOT TARGET jvmp_engine)
    return()
endif()

orv_add_test(jvmp_engine_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_engine_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/jvmp_api_test.cpp
    LIBS jvmp_engine jvmp_secrets_test)

orv_add_test(lang_i18n_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lang_i18n_test.cpp
    LIBS jvmp_engine jvmp_secrets_test)

# A host that loads libjvmp.so as the media engine does and feeds it recorded
# frames.
add_test(NAME libjvmp_recording_host
    COMMAND ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/libjvmp_recording_host.py $<TARGET_FILE:jvmp>)
orv_set_test_environment(libjvmp_recording_host HOST)

orv_add_fuzzer(jvmp_engine_fuzz
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/jvmp_engine_fuzz.cpp
    LIBS jvmp_engine jvmp_secrets_test)

orv_add_test(conference_model_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/conference_model_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/conference_membership_test.cpp
    LIBS jvmp_engine jvmp_secrets_test)

# The recording road of the participant text: membership, presence, screen
# sharing, delegation, watermark and leave frames through libjvmp.so.
add_test(NAME libjvmp_participant_host
    COMMAND ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/libjvmp_participant_host.py $<TARGET_FILE:jvmp>)
orv_set_test_environment(libjvmp_participant_host HOST)

orv_add_benchmark(jvmp_participant_text_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/jvmp_participant_text_bench.cpp
    LIBS jvmp_engine jvmp_secrets_test)

orv_add_test(screen_pointers_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_pointers_test.cpp
    LIBS jvmp_engine jvmp_secrets_test)

orv_add_test(conference_requests_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/conference_requests_test.cpp
    LIBS jvmp_engine jvmp_secrets_test)

# The engine on its transport: log-in, connection events and session control
# through a scripted transport.
orv_add_test(engine_connection_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_connection_test.cpp
    LIBS jvmp_engine jvmp_secrets_test)

orv_add_fuzzer(jvmp_engine_wire_fuzz
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/jvmp_engine_wire_fuzz.cpp
    LIBS jvmp_engine jvmp_secrets_test)
if(TARGET jvmp_engine_wire_fuzz)
    target_include_directories(jvmp_engine_wire_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()

# The log-in over the real transport against tools/conference_server.py with
# its log-in scenarios, on loopback.
orv_add_test(engine_login_peer_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_login_peer_test.cpp
            ${PROJECT_SOURCE_DIR}/orv_av_components/tests/TunnelTestSupport.cpp
    LIBS jvmp_engine jvmp_secrets_test nlohmann_json::nlohmann_json)
target_include_directories(engine_login_peer_tests PRIVATE ${PROJECT_SOURCE_DIR}/orv_av_components/tests)
if(TARGET jvmp_msgtool)
    add_dependencies(engine_login_peer_tests jvmp_msgtool)
endif()

# Synchronisation messages, recording support and the conference report.
orv_add_test(conference_record_report_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_support_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/conference_sync_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/conference_report_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/engine_side_features_test.cpp
    LIBS jvmp_engine jvmp_secrets_test)
orv_add_benchmark(jvmp_conference_scale_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/jvmp_conference_scale_bench.cpp
    LIBS jvmp_engine jvmp_secrets_test)
# Chat, teaching material, gateways, remote audio and snapshots.
foreach(feature chat whiteboard_slides gateway_control remote_audio snapshots)
    orv_add_test(${feature}_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/${feature}_test.cpp
        LIBS jvmp_engine jvmp_secrets_test)
endforeach()

# The meeting exchanges of tools/conference_server.py (--login meeting) with
# three Python users; the bodies through jvmp_msgtool, the key fields opened
# by the openssl command under the build's CM password.
add_test(NAME ConferenceServer.Meeting
    COMMAND ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/conference_meeting_test.py
            $<TARGET_FILE:jvmp_msgtool> ${PROJECT_BINARY_DIR}/messaging/transport/secrets.conf)
orv_set_test_environment(ConferenceServer.Meeting)
