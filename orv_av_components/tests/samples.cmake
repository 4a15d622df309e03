# The sample-recording tool of tools/ivc_sample, judged by the recording
# reader of tools/, FFmpeg and libjvmp's message classes.
if(TARGET orv_tunnel AND TARGET orv_media AND TARGET jvmp_messages
        AND EXISTS ${PROJECT_SOURCE_DIR}/tools/ivc_sample/CMakeLists.txt)
    orv_add_test(samples_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/samples_test.cpp
        LIBS jvmp_messages orv_tunnel ${CMAKE_DL_LIBS})
    add_dependencies(samples_test ivc_sample)
    if(TARGET jvmp)
        # Loaded at run time, as the converter loads it.
        add_dependencies(samples_test jvmp)
    endif()
endif()
