#pragma once
// Helpers of the RTP tests: packets built by hand, running the Python oracle
// and hex texts.

#include "ORV_ByteOrder.h"
#include "ORV_Encoding.h"
#include "../SpawnProgram.h"

#include <cstdint>
#include <cstdio>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv::rtp::test {

using Bytes = std::vector<unsigned char>;

// An RTP packet with the fixed 12-byte header and no CSRC, extension or
// padding.
inline std::string Packet(uint16_t seq, uint32_t ts, uint32_t ssrc, bool marker, const std::string& payload,
    uint8_t payloadType = 119)
{
    std::string p(12, '\0');
    auto* h = reinterpret_cast<unsigned char*>(p.data());
    h[0] = 0x80;
    h[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | payloadType);
    orv::bytes::StoreBE16(h + 2, seq);
    orv::bytes::StoreBE32(h + 4, ts);
    orv::bytes::StoreBE32(h + 8, ssrc);
    return p + payload;
}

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
    if (ORV_HexDecode(hex, out) != ORV_DecodeResult::Ok)
        throw std::runtime_error("not hexadecimal: " + hex);
    return out;
}

inline std::string ToHex(const unsigned char* data, size_t n) { return ORV_HexEncode(data, n); }
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// The loopback relay of rtp_relay.py, driven through its standard input.
class PythonRelay {
public:
    // Starts the relay towards the given ports; ListenPorts() are its inputs.
    PythonRelay(const std::vector<unsigned>& destinations, const std::string& options)
    {
        std::string to;
        for (unsigned p : destinations)
            to += (to.empty() ? "" : ",") + std::to_string(p);
        const std::string command = Python() + " " + ScriptPath("rtp_relay.py") + " --to " + to + " " + options;
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        orv::test::Program relay;
        relay.argv = {"sh", "-c", command};
        relay.path = "/bin/sh";
        relay.in = in[0];
        relay.out = out[1];
        pid_ = orv::test::SpawnProgram(relay);
        close(in[0]);
        close(out[1]);
        toRelay_ = fdopen(in[1], "w");
        fromRelay_ = fdopen(out[0], "r");
        try {
            std::istringstream ports(ReadLine());
            std::string word;
            ports >> word;
            for (unsigned p; ports >> p;)
                listenPorts_.push_back(p);
            if (word != "ports" || listenPorts_.size() != destinations.size())
                throw std::runtime_error("relay did not start");
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~PythonRelay() { Stop(); }
    PythonRelay(const PythonRelay&) = delete;
    PythonRelay& operator=(const PythonRelay&) = delete;

    const std::vector<unsigned>& ListenPorts() const { return listenPorts_; }

    // Forwards everything from now on, held packets first.
    void Clean()
    {
        Send("clean");
        ReadLine();
    }

    // Dropped media packets per stream: (sequence, timestamp).
    std::vector<std::vector<std::pair<unsigned, unsigned>>> Dropped()
    {
        Send("stats");
        std::vector<std::vector<std::pair<unsigned, unsigned>>> result(listenPorts_.size());
        for (std::string line; (line = ReadLine()) != "end";) {
            std::istringstream f(line);
            std::string word, list;
            size_t index, count;
            f >> word >> index >> count >> list;
            if (list == "-" || index >= result.size())
                continue;
            std::istringstream items(list);
            for (std::string item; std::getline(items, item, ',');) {
                const size_t colon = item.find(':');
                result[index].emplace_back(std::stoul(item.substr(0, colon)), std::stoul(item.substr(colon + 1)));
            }
        }
        return result;
    }

private:
    void Send(const char* command)
    {
        std::fprintf(toRelay_, "%s\n", command);
        std::fflush(toRelay_);
    }
    // The relay answers every command: the end of its output is an error, never
    // an empty line (a loop waiting for "end" would spin there for ever).
    std::string ReadLine()
    {
        std::string line;
        int c;
        while ((c = std::fgetc(fromRelay_)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        if (c == EOF)
            throw std::runtime_error("the relay's output ended (the relay exited?)" +
                                     (line.empty() ? std::string() : " after \"" + line + "\""));
        return line;
    }
    // Closing its input ends the relay.
    void Stop()
    {
        if (toRelay_)
            fclose(toRelay_);
        if (fromRelay_)
            fclose(fromRelay_);
        toRelay_ = fromRelay_ = nullptr;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    FILE* toRelay_ = nullptr;
    FILE* fromRelay_ = nullptr;
    std::vector<unsigned> listenPorts_;
};

} // namespace orv::rtp::test
