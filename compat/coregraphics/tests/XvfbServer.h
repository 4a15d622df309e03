// An Xvfb server of the test's own, on a free display number.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class XvfbServer {
public:
    // Starts Xvfb with one screen of the given size and points DISPLAY at it.
    XvfbServer(int width, int height);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return m_pid > 0 && !m_display.empty(); }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Runs a shell command with the test's DISPLAY; its standard output.
std::string runCommand(const std::string& command, int* status = nullptr);

// The judges' views of the server.
// Top-level windows that xwininfo names (id, name), front to back.
std::vector<std::pair<uint32_t, std::string>> xwininfoTopLevels();
// The root's pixels as xwd writes them, blue, green, red, alpha 255, top row
// first; empty when xwd fails.
std::vector<uint32_t> xwdRoot(int& width, int& height);
