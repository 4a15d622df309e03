# orv_media: media processing and codecs (scaling, resampling, voice
# processing, caption text, audio and video codecs, the screen codec).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_MEDIA_DEPS REQUIRED IMPORTED_TARGET
    libavcodec libavutil libswscale libswresample
    vpx aom openh264 opus speex speexdsp zlib)

# The caption font, embedded at build time from the system's DejaVu Sans.
set(ORV_DEJAVU_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf CACHE FILEPATH "DejaVu Sans font embedded for captions")
set(orv_font_source ${CMAKE_CURRENT_BINARY_DIR}/DejaVuSansFont.cpp)
add_custom_command(
    OUTPUT ${orv_font_source}
    COMMAND ${ORV_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_binary.py
            ${ORV_DEJAVU_FONT} ${orv_font_source} g_dejavu_sans_ttf
    DEPENDS ${ORV_DEJAVU_FONT} ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed_binary.py
    COMMENT "Embedding DejaVu Sans"
    VERBATIM)

add_library(orv_media STATIC
    src/media/AudioCodec.cpp
    src/media/AudioDSP.cpp
    src/media/AudioResample.cpp
    src/media/ImageManager.cpp
    src/media/ImageResize.cpp
    src/media/MJPEGDecoder.cpp
    src/media/ScreenSharingPacket.cpp
    src/media/TextRenderer.cpp
    src/media/VideoDecoder.cpp
    src/media/VideoEncoder.cpp
    ${orv_font_source})
target_include_directories(orv_media PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src/media)
target_include_directories(orv_media SYSTEM PRIVATE /usr/include/stb)
target_link_libraries(orv_media PUBLIC orv_runtime PkgConfig::ORV_MEDIA_DEPS PRIVATE orv_rnnoise)

orv_add_fuzzer(screen_packet_fuzzer
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/screen_packet_fuzzer.cpp
    LIBS orv_media)
orv_add_fuzzer(media_payload_fuzzer
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/media_payload_fuzzer.cpp
    LIBS orv_media)
orv_add_benchmark(media_codec_bench
    SOURCES ${PROJECT_SOURCE_DIR}/bench/media_codec_bench.cpp
    LIBS orv_media)
