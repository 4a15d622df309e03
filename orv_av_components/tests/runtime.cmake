# Runtime foundations: worker thread, events, locks, clock, buffers, exceptions,
# the codec table, Base64 and hexadecimal text.
if(TARGET orv_runtime)
    orv_add_test(orv_runtime_tests
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/ORV_Wait_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ORV_Buffer_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ORV_Codecs_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ORV_Encoding_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ORV_Exception_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ORV_ByteOrder_test.cpp
        LIBS orv_runtime)
endif()
