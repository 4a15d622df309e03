# The participant text written by libjvmp (loaded at run time, as the
# converter loads it) and read by the converter's layout.
if(TARGET orv_composer AND TARGET jvmp AND TARGET jvmp_messages)
    orv_add_test(participant_text_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParticipantText_test.cpp
        LIBS orv_composer jvmp_messages)
    target_compile_definitions(participant_text_tests PRIVATE "JVMP_LIBRARY=\"$<TARGET_FILE:jvmp>\"")
    add_dependencies(participant_text_tests jvmp)
endif()
