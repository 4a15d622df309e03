# libjovira's API layer: property strings, message queue, configuration,
# command table, and the shared library as a host sees it.
if(TARGET orv_api)
    orv_add_test(orv_api_tests
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/ORV_Properties_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ORV_Message_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ORV_Configuration_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/jovira_test.cpp
        LIBS orv_api orv_allocation_hook)
endif()
if(TARGET jovira)
    orv_add_test(jovira_host_tests
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/jovira_host_test.cpp
        LIBS)
    target_compile_definitions(jovira_host_tests PRIVATE
        "JOVIRA_LIBRARY=\"$<TARGET_FILE:jovira>\""
        "JOVIRA_HOST_SCRIPT=\"${CMAKE_CURRENT_LIST_DIR}/jovira_host.py\""
        "JOVIRA_PYTHON=\"${ORV_PYTHON}\"")
    if(ORV_SANITIZE)
        target_compile_definitions(jovira_host_tests PRIVATE JOVIRA_SANITIZED)
    endif()
    # The host's environment in a sanitizer run, as a prefix of its command.
    list(JOIN ORV_HOST_ENVIRONMENT " " host_environment)
    target_compile_definitions(jovira_host_tests PRIVATE
        "JOVIRA_HOST_ENVIRONMENT=\"${host_environment}\"")
    add_dependencies(jovira_host_tests jovira)
endif()
