# Audio and video RTP streams end to end, through a Python relay over
# loopback UDP and over tunnel socket stacks.
orv_add_test(streams_test SOURCES streams_test.cpp LIBS orv_streams orv_tunnel)
target_include_directories(streams_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
