# Tests of the message records and their field-table mechanism
# (messaging/codec/records).
orv_add_test(jvmp_records_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_test.cpp
    LIBS jvmp_records)
