# Tests of the message codec (messaging/codec).
orv_add_test(jvmp_codec_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/m2m_base_message_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/message_serializer_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/message_parameter_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/orv_property_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/m2m_message_type_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/date_converter_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/encode_utility_test.cpp
    LIBS jvmp_codec)
