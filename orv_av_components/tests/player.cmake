# The session player on recordings written by the tests.
if(TARGET orv_session_player)
    orv_add_test(session_player_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionReader_test.cpp
        LIBS orv_session_player)
endif()
