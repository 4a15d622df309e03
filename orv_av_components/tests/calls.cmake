# Calls between two or more test hosts through libjovira's C API
# (tools/jovira_host), judged by FFmpeg and Python. The whole matrix of codecs
# and sizes runs from calls/call_driver.py, outside CTest.
# jovira_host, Rewinder and ivc_sample come in later folders.
#
# orv_add_call_test(<name> <script> [COST <s>] [TIMEOUT <s>] [PROCESSORS <n>]
#                   [ENV <VAR=value>...])
# One CTest entry <name>.<case> per test of calls/<script>, as
# calls/list_cases.py lists them at configure time. A case judges order,
# content and counts, not the pace the processors allow, so cases run beside
# other tests: PROCESSORS for their hosts' threads (2: a sender and a
# receiver), COST (seconds) so that the long ones start first. Each keeps its
# own PulseAudio, X display and ports.
function(orv_add_call_test name script)
    if(NOT TARGET jovira)
        return()
    endif()
    cmake_parse_arguments(CALL "" "TIMEOUT;COST;PROCESSORS" "ENV" ${ARGN})
    foreach(setting TIMEOUT:120 COST:20 PROCESSORS:2)
        string(REPLACE ":" ";" setting ${setting})
        list(GET setting 0 key)
        if(NOT CALL_${key})
            list(GET setting 1 CALL_${key})
        endif()
    endforeach()
    set(calls ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/calls)
    execute_process(COMMAND ${ORV_PYTHON} ${calls}/list_cases.py ${calls}/${script}
        OUTPUT_VARIABLE listing ERROR_VARIABLE why RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "calls/${script}: its cases could not be listed:\n${why}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${calls}/${script} ${calls}/call_driver.py)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line IN LISTS lines)
        if(NOT line)
            continue()
        endif()
        string(REPLACE " " ";" fields "${line}")
        list(GET fields 0 case)
        list(GET fields 1 id)
        set(test ${name}.${case})
        add_test(NAME ${test}
            COMMAND ${CMAKE_COMMAND} -E env
                JOVIRA_HOST=$<TARGET_FILE:jovira_host>
                JOVIRA_LIBRARY=$<TARGET_FILE:jovira>
                # A sanitizer build keeps the library loaded after its unload.
                JOVIRA_UNLOAD_PINNED=$<BOOL:${ORV_SANITIZE}>
                ${CALL_ENV}
                ${ORV_PYTHON} ${calls}/${script} ${id})
        set_tests_properties(${test} PROPERTIES TIMEOUT ${CALL_TIMEOUT} COST ${CALL_COST}
            PROCESSORS ${CALL_PROCESSORS} LABELS realtime)
        orv_set_test_environment(${test})
    endforeach()
endfunction()

# One call per connection mode, a recorded call that Rewinder converts, and
# the connection-type probe.
orv_add_call_test(call_test call_test.py COST 15 TIMEOUT 180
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
orv_add_call_test(feature_call_test feature_call_test.py COST 20 TIMEOUT 180
    ENV IVC_SAMPLE=$<TARGET_FILE:ivc_sample>)
# The call tests' judges on figures made up for them: what they pass, what
# they fail and whom they name.
orv_add_call_test(call_judges_test judges_test.py COST 1 TIMEOUT 30 PROCESSORS 1)
# The rig's programs (sound server, relay, tinyproxy, host, X server, FFmpeg)
# end with the rig's process when it is killed, as on a time-out.
orv_add_call_test(rig_programs_test rig_programs_test.py COST 5 TIMEOUT 120 PROCESSORS 1)
# The longest cases start first: FFmpeg makes the WebM movie slowly, the
# player plays a whole recording.
if(TEST feature_call_test.play_pause_seek_loop_and_end)
    set_tests_properties(feature_call_test.vorbis_movie_replaces_camera_and_microphone
        feature_call_test.play_pause_seek_loop_and_end PROPERTIES COST 60)
endif()
# Cases on a recording's ports, the product's defaults (UDP 60000 and up).
if(TEST call_test.recorded_call_converts_to_the_pictures_and_tone_sent)
    set_tests_properties(call_test.recorded_call_converts_to_the_pictures_and_tone_sent
        feature_call_test.play_pause_seek_loop_and_end PROPERTIES RESOURCE_LOCK ${ORV_MEDIA_PORTS_LOCK})
endif()
