# Calls between two test hosts through libjovira's C API (tools/jovira_host),
# judged by FFmpeg and Python: one call per connection mode, a recorded call
# that Rewinder converts, and the connection-type probe. The whole matrix of
# codecs and sizes runs from calls/call_driver.py, outside CTest.
# jovira_host, Rewinder and ivc_sample come in later folders.
if(TARGET jovira)
    add_test(NAME call_test
        COMMAND ${CMAKE_COMMAND} -E env
            JOVIRA_HOST=$<TARGET_FILE:jovira_host>
            JOVIRA_LIBRARY=$<TARGET_FILE:jovira>
            REWINDER=$<TARGET_FILE:Rewinder>
            IVC_SAMPLE=$<TARGET_FILE:ivc_sample>
            ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/calls/call_test.py)
    # Two hosts at real-time pace: alone, so that they keep it.
    set_tests_properties(call_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
    orv_set_test_environment(call_test)
endif()
# Screen sharing and remote control between two hosts, over UDP and over
# the tunnel relay.
if(TARGET jovira)
    add_test(NAME screen_call_test
        COMMAND ${CMAKE_COMMAND} -E env
            JOVIRA_HOST=$<TARGET_FILE:jovira_host>
            JOVIRA_LIBRARY=$<TARGET_FILE:jovira>
            ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/calls/screen_call_test.py)
    set_tests_properties(screen_call_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 120)
    orv_set_test_environment(screen_call_test)
endif()
# DataCast, the movie sender and the session player between test hosts
# through the property commands.
if(TARGET jovira)
    add_test(NAME feature_call_test
        COMMAND ${CMAKE_COMMAND} -E env
            JOVIRA_HOST=$<TARGET_FILE:jovira_host>
            JOVIRA_LIBRARY=$<TARGET_FILE:jovira>
            IVC_SAMPLE=$<TARGET_FILE:ivc_sample>
            ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/calls/feature_call_test.py)
    set_tests_properties(feature_call_test PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
    orv_set_test_environment(feature_call_test)
endif()
