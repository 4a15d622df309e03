# Cryptography: primitives, envelopes, secret store and the legacy functions.
# The tests link the secrets sealed from crypto_test_secrets.conf, never the
# build's own.
if(NOT TARGET jvmp_transport)
    return()
endif()

jvmp_add_secrets(jvmp_secrets_test ${CMAKE_CURRENT_SOURCE_DIR}/crypto_test_secrets.conf)

orv_add_test(crypto_test
    SOURCES crypto_test.cpp aead_cipher_test.cpp secret_store_test.cpp opaque_test.cpp
    LIBS jvmp_transport jvmp_secrets_test)
# The Python oracle's interpreter, also when the test environment lacks it.
target_compile_definitions(crypto_test PRIVATE ORV_TEST_PYTHON="${ORV_PYTHON}")

# Initialisation from embedded envelopes that do not open.
orv_add_test(secret_store_damaged_test
    SOURCES secret_store_damaged_test.cpp secret_store_damaged_secrets.cpp
    LIBS jvmp_transport)
