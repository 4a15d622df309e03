# Tests of orv_composer: media file output, layouts and captions, pacing.
if(NOT TARGET orv_composer)
    return()
endif()
orv_add_test(orv_composer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Composer_test.cpp LIBS orv_composer)

# The "convert" job end to end, with the session tool's stand-in libjvmp.
if(TARGET orv_sessiontool)  # st_fake_jvmp comes from sessiontool.cmake
    orv_add_test(orv_convert_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Convert_test.cpp LIBS orv_composer)
    target_compile_definitions(orv_convert_test PRIVATE "FAKE_JVMP=\"$<TARGET_FILE:st_fake_jvmp>\"")
    add_dependencies(orv_convert_test st_fake_jvmp)
endif()
