# Calls between two or more test hosts through libjovira's C API
# (tools/jovira_host), judged by FFmpeg and Python. The whole matrix of codecs
# and sizes runs from calls/call_driver.py, outside CTest.
# jovira_host, Rewinder and ivc_sample come in later folders.
#
# orv_add_call_test(<name> <script> [TIMEOUT <seconds>] [ENV <VAR=value>...]):
# a test of hosts of the library, run by calls/<script> alone, so that the
# hosts keep their real-time pace.
function(orv_add_call_test name script)
    if(NOT TARGET jovira)
        return()
    endif()
    cmake_parse_arguments(CALL "" "TIMEOUT" "ENV" ${ARGN})
    if(NOT CALL_TIMEOUT)
        set(CALL_TIMEOUT 120)
    endif()
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -E env
            JOVIRA_HOST=$<TARGET_FILE:jovira_host>
            JOVIRA_LIBRARY=$<TARGET_FILE:jovira>
            ${CALL_ENV}
            ${ORV_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/calls/${script})
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE TIMEOUT ${CALL_TIMEOUT})
    orv_set_test_environment(${name})
endfunction()

# One call per connection mode, a recorded call that Rewinder converts, and
# the connection-type probe.
orv_add_call_test(call_test call_test.py TIMEOUT 300
    ENV REWINDER=$<TARGET_FILE:Rewinder> IVC_SAMPLE=$<TARGET_FILE:ivc_sample>)
# Screen sharing and remote control between two hosts, over UDP and over
# the tunnel relay.
orv_add_call_test(screen_call_test screen_call_test.py)
# The synthetic camera in a call between two hosts.
orv_add_call_test(camera_call_test camera_call_test.py)
# An X11 screen shared between two hosts: the library's own capture on an
# Xvfb of the test's own, and the viewer's records injected there.
orv_add_call_test(x11_screen_call_test x11_screen_call_test.py)
# The tunnel through the system HTTP proxy that the proxy query finds, with
# Basic authentication from the credentials file.
orv_add_call_test(proxy_query_call_test proxy_query_call_test.py)
# DataCast, the movie sender and the session player between test hosts
# through the property commands.
orv_add_call_test(feature_call_test feature_call_test.py TIMEOUT 300
    ENV IVC_SAMPLE=$<TARGET_FILE:ivc_sample>)
