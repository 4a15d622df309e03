#pragma once
// Helpers of the RTP tests: running the Python oracle and hex texts.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::rtp::test {

using Bytes = std::vector<unsigned char>;

inline std::string ScriptPath(const char* name)
{
    const char* root = std::getenv("ORV_SOURCE_DIR");
    return std::string(root ? root : ".") + "/orv_av_components/tests/rtp/" + name;
}

inline std::string Python()
{
    const char* python = std::getenv("ORV_PYTHON");
    return python ? python : "/usr/bin/python3";
}

// Runs the packet oracle with the given arguments; its output lines.
inline std::vector<std::string> RunOracle(const std::string& args)
{
    const std::string command = Python() + " " + ScriptPath("rtp_packets.py") + " " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return lines;
}

inline Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const unsigned char* data, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

} // namespace orv::rtp::test
