# The session-tool jobs: recording access, conference data through libjvmp
# (loaded at run time), RTP extraction and reassembly, the audio mixer and
# the audio job; linked into libjovira, which wires the job factory.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_SESSIONTOOL_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)

add_library(orv_sessiontool STATIC
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionToolRecording.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionToolConference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionToolRtp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionToolStretch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionToolAudio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionToolMuxerFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionToolAudioFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionToolAudioJob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionToolRewrite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool/SessionTool.cpp)
target_include_directories(orv_sessiontool PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/sessiontool)
target_link_libraries(orv_sessiontool
    PUBLIC orv_api orv_media orv_network orv_tunnel PkgConfig::ORV_SESSIONTOOL_AV ${CMAKE_DL_LIBS})

# Recordings come from anywhere: fuzzed through the reader, the RTP parser
# and the reassembly.
orv_add_fuzzer(recording_fuzz
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/recording_fuzz.cpp
    LIBS orv_sessiontool)
# ... and through the rewrites, whose output must read back whole.
orv_add_fuzzer(rewrite_fuzz
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/rewrite_fuzz.cpp
    LIBS orv_sessiontool)
