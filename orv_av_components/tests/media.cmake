# Tests of orv_media (media processing and codecs) and compat/rnnoise.
if(NOT TARGET orv_media)
    return()
endif()
orv_add_test(orv_media_image_resize_test SOURCES ImageResizeTest.cpp LIBS orv_media)
