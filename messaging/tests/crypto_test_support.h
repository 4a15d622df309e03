// Helpers of the cryptography tests: running the independent oracles (the
// Python `cryptography` package, the openssl command) and byte conversions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

namespace orv::test {

inline std::string env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        throw std::runtime_error(std::string(name) + " is not set (run the tests through CTest)");
    return value;
}

// A file in the temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(std::string_view content = {})
    {
        char name[] = "/tmp/orv-crypto-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            throw std::runtime_error("mkstemp failed");
        close(fd);
        path_ = name;
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    std::string read() const
    {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
};

// Runs a shell command with the given standard input; its standard output,
// or an exception when it exits with a failure.
inline std::string run(const std::string& command, std::string_view input = {})
{
    TempFile in(input);
    FILE* pipe = popen(("(" + command + ") < " + in.path()).c_str(), "r");
    if (pipe == nullptr)
        throw std::runtime_error("cannot start: " + command);
    std::string output;
    char block[4096];
    while (const std::size_t n = std::fread(block, 1, sizeof block, pipe))
        output.append(block, n);
    const int status = pclose(pipe);
    if (status != 0)
        throw std::runtime_error("failed (" + std::to_string(status) + "): " + command);
    return output;
}

// The system's Python, which has the `cryptography` package.
inline std::string python()
{
    const char* configured = std::getenv("ORV_PYTHON");
#ifdef ORV_TEST_PYTHON
    if (configured == nullptr)
        configured = ORV_TEST_PYTHON;
#endif
    if (configured == nullptr)
        throw std::runtime_error("ORV_PYTHON is not set");
    return configured;
}

// One batch of requests to crypto_oracle.py; one answer per request.
inline nlohmann::json oracle(const nlohmann::json& requests)
{
    const std::string script = env("ORV_SOURCE_DIR") + "/messaging/tests/crypto_oracle.py";
    return nlohmann::json::parse(run(python() + " " + script, requests.dump()));
}

inline std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

inline std::string unhex(std::string_view text)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    return bytes;
}

} // namespace orv::test

// For a GoogleTest case of the process's secrets before their initialisation
// (opaque.h). CTest runs every case in a process of its own, where secrets
// already open are a fault; a run of the whole program in one process skips
// the case instead, as its earlier cases opened them.
#define REQUIRE_UNINITIALISED() \
    do { \
        if (Secrets_open.empty()) \
            break; \
        if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) \
            FAIL() << "the process's secrets are open before the test"; \
        GTEST_SKIP() << "needs a process whose secrets are not initialised (run through CTest)"; \
    } while (false)
