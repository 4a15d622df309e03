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

# A call between two test hosts over loopback UDP through libjovira.so.
if(TARGET jovira)
    add_test(NAME jovira_call_test
        COMMAND ${CMAKE_COMMAND} -E env
            JOVIRA_HOST=$<TARGET_FILE:jovira_host>
            JOVIRA_LIBRARY=$<TARGET_FILE:jovira>
            JOVIRA_UNLOAD_PINNED=$<BOOL:${ORV_SANITIZE}>
            ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/jovira_call_test.py)
    orv_set_test_environment(jovira_call_test)
    # The product's default receive ports: apart from the other tests that
    # use them, beside the rest.
    set_tests_properties(jovira_call_test PROPERTIES RESOURCE_LOCK ${ORV_MEDIA_PORTS_LOCK} PROCESSORS 2
        TIMEOUT 120 LABELS realtime)
endif()
