# Tests of the conference and session-control message classes
# (messaging/messages): every documented body, both ways.
orv_add_test(jvmp_conference_messages_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/conference_messages_test.cpp
    LIBS jvmp_messages)
