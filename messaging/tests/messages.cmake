# Tests of the message classes, their registry and the log-in settings
# (messaging/messages), with every wire example of records and messages.
orv_add_test(jvmp_messages_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
    LIBS jvmp_messages)
