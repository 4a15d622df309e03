# Tests of orv_media (media processing and codecs) and compat/rnnoise.
if(NOT TARGET orv_media)
    return()
endif()
find_package(ZLIB REQUIRED)
orv_add_test(orv_media_image_resize_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageResize_test.cpp LIBS orv_media)
orv_add_test(orv_media_screen_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenCodec_test.cpp LIBS orv_media ZLIB::ZLIB)
orv_add_test(orv_media_video_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoCodec_test.cpp LIBS orv_media)
