/*
 * Runs the Python tools as child processes and talks to them in lines of text. Each constructor
 * builds a command line, starts the child and reads its first lines to learn the ports it listens
 * on; after that, commands go in as JSON lines and answers come back on the same output. That
 * output is one stream in which a line read is gone, so the order of waits matters.
 */
#include "TunnelPeer.h"

#include "ORV_Encoding.h"

#include <chrono>
#include <thread>

namespace orv::test {

const unsigned char kTestKey1[32] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                     0xCC, 0xDD, 0xEE, 0xFF, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const unsigned char kTestKey2[32] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A,
                                     0x4B, 0x3C, 0x2D, 0x1E, 0x0F, 9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 6, 6, 6, 6};
const unsigned char kTestSalt[14] = {0xC0, 0xFF, 0xEE, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};

std::string Hex(const std::string& bytes)
{
    return ORV_HexEncode(bytes.data(), bytes.size());
}

// Only the port varies. The key and salt are written out here and are not kTestKey1 and kTestSalt,
// so a peer that shares this session needs these values.
std::string RelayTunnelProperties(unsigned short udpPort)
{
    return "?enable_tunnel=1?t_connection_mode=udp?t_dest_addr=127.0.0.1?t_dest_port=" + std::to_string(udpPort) +
           "?t_crypto_type=8?t_crypto_context=1 "
           "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f "
           "a0a1a2a3a4a5a6a7a8a9aaabacad 0";
}

// Reads exactly 32 bytes from key and always adds kTestSalt: the id, 64 hex digits and 28 hex
// digits, parted by colons.
std::string KeySpec(unsigned id, const unsigned char* key)
{
    return std::to_string(id) + ":" + Hex(std::string(reinterpret_cast<const char*>(key), 32)) + ":" +
           Hex(std::string(reinterpret_cast<const char*>(kTestSalt), 14));
}

// A plain text search, not a parser: it needs exactly one space after the colon, as Python's json
// module writes by default. {"stats": 12} gives 12; a value that is not a number makes stoll
// throw.
long long JsonInt(const std::string& line, const std::string& name)
{
    const std::string key = "\"" + name + "\": ";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return -1;
    return std::stoll(line.substr(at + key.size()));
}

PythonPeer::PythonPeer(const std::string& transport, const std::vector<std::string>& keys, bool echo, bool quiet,
                       unsigned crypto)
{
    std::vector<std::string> argv = {Python(), SourceDir() + "/tools/tunnel_peer.py", "--transport", transport,
                                     "--crypto", std::to_string(crypto)};
    for (const std::string& k : keys) {
        argv.push_back("--key");
        argv.push_back(k);
    }
    if (!echo)
        argv.push_back("--no-echo");
    if (quiet)
        argv.push_back("--quiet");
    m_child = std::make_unique<Child>(argv);
    // Without a PORT line first and in time, port() stays 0.
    const auto line = m_child->ReadLine(kSlowMs);
    if (line && line->rfind("PORT ", 0) == 0)
        m_port = static_cast<unsigned short>(std::stoi(line->substr(5)));
}

// Lines that do not match are read and dropped, so a later call cannot find them: wait for events
// in the order they arrive.
std::optional<std::string> PythonPeer::WaitFor(const std::string& needle, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Computed anew for each line, so a stream of other events cannot stretch the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto line = m_child->ReadLine(int(left.count()));
        if (!line)
            return std::nullopt;
        if (line->find(needle) != std::string::npos)
            return line;
    }
}

// Asks every half second until two answers in a row agree: 10, 14, 14 returns 14. At the deadline
// it returns the latest count. As last starts at -1, a first poll without an answer returns -1 at
// once.
long long PythonPeer::SettledCount(int timeoutMs)
{
    long long last = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        Command("{\"cmd\": \"stats\"}");
        const auto line = WaitFor("\"stats\"");
        const long long now = line ? JsonInt(*line, "stats") : -1;
        if (now == last)
            return now;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return last;
}

// The payload travels as hex, so it may hold quotes or zero bytes. A negative flipBit becomes
// null, meaning no flip.
void PythonPeer::Send(unsigned short port, const std::string& payload, int flipBit)
{
    Command("{\"cmd\": \"send\", \"port\": " + std::to_string(port) + ", \"payload\": \"" + Hex(payload) +
            "\", \"flip\": " + (flipBit < 0 ? std::string("null") : std::to_string(flipBit)) + "}");
}

TunnelRelay::TunnelRelay(const std::vector<std::string>& options, const std::string& logFile,
                         const std::string& script)
{
    std::vector<std::string> argv = {Python(), SourceDir() + "/tools/" + script};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!logFile.empty()) {
        argv.push_back("--log");
        argv.push_back(logFile);
    }
    m_child = std::make_unique<Child>(argv);
    // The port lines may come in either order or be absent, which leaves that port 0. If the
    // output ends or stalls before READY, ready() stays false.
    while (auto line = m_child->ReadLine(kSlowMs)) {
        if (line->rfind("UDP ", 0) == 0)
            m_udp = static_cast<unsigned short>(std::stoi(line->substr(4)));
        else if (line->rfind("TCP ", 0) == 0)
            m_tcp = static_cast<unsigned short>(std::stoi(line->substr(4)));
        else if (*line == "READY") {
            m_ready = true;
            break;
        }
    }
}

// The next line is taken as the answer, so questions go one at a time; an empty string means none
// came.
std::string TunnelRelay::Ask(const std::string& json)
{
    m_child->WriteLine(json);
    return m_child->ReadLine(kSlowMs).value_or("");
}

} // namespace orv::test
