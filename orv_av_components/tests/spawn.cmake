# How the test rigs start their programs (SpawnProgram.h).
orv_add_test(spawn_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SpawnProgram_test.cpp)
target_include_directories(spawn_program_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
