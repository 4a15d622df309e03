# DataCast file transfer.
if(TARGET orv_datacast)
    find_package(nlohmann_json REQUIRED)
    find_package(OpenSSL 3 REQUIRED)
    orv_add_test(datacast_test
        SOURCES
            ${CMAKE_CURRENT_LIST_DIR}/DataCast_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/TunnelTestSupport.cpp
        LIBS orv_datacast nlohmann_json::nlohmann_json OpenSSL::Crypto)
endif()
