# The movie reader and sender, against movies that FFmpeg makes.
if(TARGET orv_movie)
    orv_add_test(movie_test SERIAL
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/Movie_test.cpp ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
        LIBS orv_movie)
endif()
