# The render threads, and the media commands and reads through the API layer
# with the media session and the host-fed audio device plugged in.
if(TARGET orv_media_commands)
    orv_add_test(render_threads_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/RenderThreads_test.cpp
        LIBS orv_render)
    orv_add_test(media_commands_test
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaCommands_test.cpp
        LIBS orv_media_commands orv_host_fed_audio)
endif()
