# Tests of the message classes, their registry and the log-in settings
# (messaging/messages), with every wire example of records and messages.
orv_add_test(jvmp_messages_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
    LIBS jvmp_messages)

orv_add_fuzzer(jvmp_messages_fuzz
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/jvmp_messages_fuzz.cpp
    LIBS jvmp_messages)

orv_add_benchmark(jvmp_messages_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/jvmp_messages_bench.cpp
    LIBS jvmp_messages)
