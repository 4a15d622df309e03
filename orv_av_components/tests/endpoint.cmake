# The media session object: life cycle, tunnel start and probe, audio.
if(TARGET orv_endpoint)
    orv_add_test(endpoint_test
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/JVConnection_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/JVConnectionAudio_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/JVAudioPlayout_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/JVEndPoint_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/JVEndPointVideo_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ProxyTestSupport.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelPeer.cpp
        # Counts packets that a busy machine's late sender leaves unsent.
        SERIAL_CASES JVConnectionAudio.PacketsOfEachCodecOnTheWire
        LIBS orv_endpoint)
endif()

# Its video and previews. The stream tests run alone: their loss counts are
# exact only while the relay and the receivers keep pace.
if(NOT TARGET orv_endpoint)
    return()
endif()
set(orv_endpoint_test_support ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/TunnelPeer.cpp)
orv_add_test(orv_endpoint_image_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/JVImage_test.cpp LIBS orv_endpoint)
orv_add_test(orv_endpoint_video_pacing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/JVVideoPacing_test.cpp
    LIBS orv_endpoint)
add_executable(orv_endpoint_video_test ${CMAKE_CURRENT_LIST_DIR}/JVVideo_test.cpp ${orv_endpoint_test_support})
target_link_libraries(orv_endpoint_video_test PRIVATE orv_endpoint orv_allocation_hook GTest::gtest GTest::gtest_main)
target_include_directories(orv_endpoint_video_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(orv_endpoint_video_test PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;ORV_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORV_PYTHON=${ORV_PYTHON};${ORV_TEST_ENVIRONMENT}")
gtest_discover_tests(orv_endpoint_video_test
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}
    PROPERTIES ${ORV_TEST_PATH} RUN_SERIAL TRUE TIMEOUT 120 LABELS realtime
    DISCOVERY_TIMEOUT 60)
add_executable(orv_endpoint_receiver_light_test ${CMAKE_CURRENT_LIST_DIR}/JVReceiverLight_test.cpp
    ${orv_endpoint_test_support})
target_link_libraries(orv_endpoint_receiver_light_test PRIVATE orv_endpoint GTest::gtest GTest::gtest_main)
target_include_directories(orv_endpoint_receiver_light_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
gtest_discover_tests(orv_endpoint_receiver_light_test
    PROPERTIES ${ORV_TEST_PATH} RUN_SERIAL TRUE TIMEOUT 120 LABELS realtime
    DISCOVERY_TIMEOUT 60)
orv_add_test(orv_endpoint_session_video_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/JVConnectionVideo_test.cpp
    LIBS orv_endpoint)
target_include_directories(orv_endpoint_session_video_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The endpoint's side features (DataCast).
orv_add_test(orv_endpoint_features_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/JVEndPointFeatures_test.cpp ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
    # The movie's tone at its own pace.
    SERIAL_CASES JVEndPointMovie.ToneReachesTheAudioSenderWholeAndTheEndTheHost
    LIBS orv_endpoint)
target_include_directories(orv_endpoint_features_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The session player played into the endpoint's own receivers.
orv_add_test(orv_endpoint_player_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/JVEndPointPlayer_test.cpp ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
    # Its receivers on the recording's ports (UDP 60010).
    RESOURCE_LOCK ${ORV_MEDIA_PORTS_LOCK}
    LIBS orv_endpoint)
target_include_directories(orv_endpoint_player_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(TARGET ivc_sample)
    add_dependencies(orv_endpoint_player_test ivc_sample)
endif()
