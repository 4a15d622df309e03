# Tests of orv_media (media processing and codecs) and compat/rnnoise.
if(NOT TARGET orv_media)
    return()
endif()
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
orv_add_test(orv_media_image_resize_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageResize_test.cpp LIBS orv_media)
orv_add_test(orv_media_screen_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenCodec_test.cpp LIBS orv_media ZLIB::ZLIB)
orv_add_test(orv_media_video_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoCodec_test.cpp LIBS orv_media)
pkg_check_modules(ORV_MEDIA_TEST_DEPS REQUIRED IMPORTED_TARGET libavformat)
orv_add_test(orv_media_audio_codec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioCodec_test.cpp
    LIBS orv_media PkgConfig::ORV_MEDIA_TEST_DEPS)
orv_add_test(orv_media_audio_processing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioProcessing_test.cpp LIBS orv_media)
orv_add_test(orv_media_text_renderer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextRenderer_test.cpp LIBS orv_media)
