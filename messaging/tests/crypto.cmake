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

# The envelopes sealed from the build's own settings.
orv_add_test(embedded_secrets_test
    SOURCES embedded_secrets_test.cpp
    LIBS jvmp_transport jvmp_secrets)

# Initialisation from embedded envelopes that do not open.
orv_add_test(secret_store_damaged_test
    SOURCES secret_store_damaged_test.cpp secret_store_damaged_secrets.cpp
    LIBS jvmp_transport)

# Decoders of outside text under libFuzzer (scripts/fuzz jvmp_crypto_fuzz).
orv_add_fuzzer(jvmp_crypto_fuzz
    SOURCES ${PROJECT_SOURCE_DIR}/fuzz/jvmp_crypto_fuzz.cpp
    LIBS jvmp_transport jvmp_secrets_test)
