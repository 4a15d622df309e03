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
# orv_add_call_test(<name> <script>): a test of two or more hosts of the
# library, run by calls/<script> alone (real time).
function(orv_add_call_test name script)
    if(NOT TARGET jovira)
        return()
    endif()
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -E env
            JOVIRA_HOST=$<TARGET_FILE:jovira_host>
            JOVIRA_LIBRARY=$<TARGET_FILE:jovira>
            ${ORV_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/calls/${script})
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE TIMEOUT 120)
    orv_set_test_environment(${name})
endfunction()
# The synthetic camera in a call between two hosts.
orv_add_call_test(camera_call_test camera_call_test.py)
# An X11 screen shared between two hosts: the library's own capture on an
# Xvfb of the test's own, and the viewer's records injected there.
orv_add_call_test(x11_screen_call_test x11_screen_call_test.py)
# The tunnel through the system HTTP proxy that the proxy query finds, with
# Basic authentication from the credentials file.
orv_add_call_test(proxy_query_call_test proxy_query_call_test.py)
