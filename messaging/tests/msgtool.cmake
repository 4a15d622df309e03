# jvmp_msgtool against an independent model of the conference bodies in
# Python, and a round trip of every registered class and record.
# The tool is defined later (tools/ is added after messaging/).
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/jvmp_msgtool/CMakeLists.txt)
    add_test(NAME jvmp_msgtool_differential
        COMMAND ${ORV_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/msgtool_test.py $<TARGET_FILE:jvmp_msgtool>)
    orv_set_test_environment(jvmp_msgtool_differential)
endif()
