# The session player: a recording replayed into a tunnel's receiving side.
add_library(orv_session_player STATIC ${CMAKE_CURRENT_LIST_DIR}/src/player/SessionReader.cpp)
target_include_directories(orv_session_player PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src/player)
target_link_libraries(orv_session_player PUBLIC orv_api orv_tunnel orv_runtime)

# Recordings come from anywhere: fuzzed through the player's reading.
orv_add_fuzzer(session_player_fuzz
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/session_player_fuzz.cpp
    LIBS orv_session_player)
