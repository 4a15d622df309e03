# Tests of the message codec (messaging/codec).
orv_add_test(jvmp_codec_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/m2m_base_message_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/message_serializer_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/separator_escape_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/message_parameter_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/orv_property_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/m2m_message_type_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/date_converter_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/encode_utility_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/constants_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/jvmp_utilities_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/tdatetime_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/orv_log_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/orv_base_cipher_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/utc_dates_test.cpp
    LIBS jvmp_codec jvmp_records)
target_compile_definitions(jvmp_codec_tests PRIVATE
    ORV_TEST_PYTHON="${ORV_PYTHON}"
    ORV_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# A host that loads libjvmp.so, reads its constants and checks what it exports.
add_test(NAME libjvmp_host
    COMMAND ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/libjvmp_host.py $<TARGET_FILE:jvmp>
        ${PROJECT_SOURCE_DIR}/messaging/libjvmp.map)
orv_set_test_environment(libjvmp_host HOST)
