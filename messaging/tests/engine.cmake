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
