# Tests of the collaboration, gateway and remote-control message classes
# (messaging/messages), and the benchmark of their longest texts.
orv_add_test(jvmp_collaboration_messages_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/collaboration_messages_test.cpp
    LIBS jvmp_messages)

orv_add_benchmark(jvmp_collaboration_messages_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/jvmp_collaboration_messages_bench.cpp
    LIBS jvmp_messages)
