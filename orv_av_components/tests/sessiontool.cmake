# Session-tool jobs: recording access, conference data through a stand-in
# libjvmp, RTP reassembly, the audio job checked with ffprobe and ffmpeg.
if(TARGET orv_sessiontool)
    add_library(st_fake_jvmp MODULE ${CMAKE_CURRENT_LIST_DIR}/sessiontool/fake_jvmp.cpp)
    add_library(st_fake_jvmp_decode_only MODULE ${CMAKE_CURRENT_LIST_DIR}/sessiontool/fake_jvmp.cpp)
    target_compile_definitions(st_fake_jvmp_decode_only PRIVATE FAKE_DECODE_ONLY)
    set_target_properties(st_fake_jvmp st_fake_jvmp_decode_only PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/sessiontool_fakes)

    orv_add_test(sessiontool_tests
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/SessionTool_test.cpp
        LIBS orv_sessiontool)
    target_compile_definitions(sessiontool_tests PRIVATE
        "FAKE_JVMP=\"$<TARGET_FILE:st_fake_jvmp>\""
        "FAKE_JVMP_DECODE_ONLY=\"$<TARGET_FILE:st_fake_jvmp_decode_only>\"")
    add_dependencies(sessiontool_tests st_fake_jvmp st_fake_jvmp_decode_only)
endif()

if(TARGET jovira)
    orv_add_test(sessiontool_api_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionToolApi_test.cpp
        LIBS ${CMAKE_DL_LIBS})
    target_compile_definitions(sessiontool_api_tests PRIVATE
        "JOVIRA_LIBRARY=\"$<TARGET_FILE:jovira>\"")
    add_dependencies(sessiontool_api_tests jovira)
endif()
