# orv_composer: the composed video of the recording conversions (media file
# output, layouts and captions, composition paced against the audio).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_COMPOSER_DEPS REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
add_library(orv_composer STATIC
    src/composer/ORV_AVOutput.cpp
    src/composer/ORV_EncodeThread.cpp
    src/composer/ORV_Layout.cpp
    src/composer/ORV_Composer.cpp
    src/composer/ORV_Convert.cpp
    src/composer/ORV_ConvertPieces.cpp
    src/composer/ORV_SaveChannel.cpp)
target_include_directories(orv_composer PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src/composer)
target_link_libraries(orv_composer PUBLIC orv_sessiontool orv_media orv_runtime PkgConfig::ORV_COMPOSER_DEPS)

# libjovira runs the composed video as the session tool's "convert" job and
# the plain one as its "save" job.
target_sources(jovira PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/jovira_composer.cpp)
target_link_libraries(jovira PRIVATE orv_composer)
