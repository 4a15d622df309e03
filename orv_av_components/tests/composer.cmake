# Tests of orv_composer: media file output, layouts and captions, pacing.
if(NOT TARGET orv_composer)
    return()
endif()
orv_add_test(orv_composer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Composer_test.cpp LIBS orv_composer)
