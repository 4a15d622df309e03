/*
 * Runs a private Xvfb for tests and reads its contents back through command-line tools. The
 * constructor spawns the server, waits on a pipe for its display number and exports that as
 * DISPLAY, which the shell commands started later inherit. Both the window list and the root's
 * pixels come from runCommand, so they describe whichever server DISPLAY names at that moment.
 * Construct the server before using them.
 */
#include "XvfbServer.h"

#include "SpawnProgram.h"

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

XvfbServer::XvfbServer(int width, int height)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    orv::test::Program xvfb;
    xvfb.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                 "+extension", "Composite", "+extension", "RANDR"};
    // Keep the server off the test's output, which a caller may be reading to its end.
    xvfb.outFile = xvfb.errFile = "/dev/null";
    xvfb.outFlags = xvfb.errFlags = O_RDWR;
    // The pipe is close-on-exec, so the write end has to be handed to the child explicitly; its
    // number is already in argv.
    xvfb.keep = {fds[1]};
    m_pid = orv::test::SpawnProgram(xvfb);
    // With this copy closed, a server that dies early gives end of file at once instead of a
    // ten-second wait.
    close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty()) {
        m_display = ":" + number;
        setenv("DISPLAY", m_display.c_str(), 1);
    }
}

XvfbServer::~XvfbServer()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Reaps the child, so the server is gone, not a zombie, when the destructor returns.
        waitpid(m_pid, nullptr, 0);
    }
}

// `status` receives what pclose returns, a wait status rather than a plain exit code, and stays
// untouched when popen fails.
std::string runCommand(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int rc = pclose(pipe);
    if (status)
        *status = rc;
    return out;
}

// Top-level windows that xwininfo names, front to back.
std::vector<std::pair<uint32_t, std::string>> xwininfoTopLevels()
{
    std::string tree = runCommand("xwininfo -root -tree");
    std::vector<std::pair<uint32_t, std::string>> windows;
    // Children of the root stand five blanks deep: `     0x1a00003 "Name": ...`.
    const std::string indent = "     0x";
    std::istringstream in(tree);
    std::string text;
    while (std::getline(in, text)) {
        // Deeper descendants have more blanks where "0x" is expected and are skipped here.
        if (text.compare(0, indent.size(), indent) != 0)
            continue;
        const size_t digits = text.find_first_not_of("0123456789abcdef", indent.size());
        if (digits == indent.size() || digits == std::string::npos || text.compare(digits, 2, " \"") != 0)
            continue;
        const size_t close = text.find('"', digits + 2);
        if (close == std::string::npos)
            continue;
        // In the sample row `digits` is 14, so the id is the nine characters from 5, "0x1a00003",
        // and the name starts at 16. Base 16 accepts the 0x prefix.
        windows.emplace_back(uint32_t(std::stoul(text.substr(5, digits - 5), nullptr, 16)),
                             text.substr(digits + 2, close - digits - 2));
    }
    return windows;
}

// The root's pixels as xwd writes them, blue, green, red, alpha 255, top row first.
std::vector<uint32_t> xwdRoot(int& width, int& height)
{
    std::string dump = runCommand("xwd -root -silent");
    // xwd writes its header fields most significant byte first, whatever order the pixels have.
    auto be32 = [&](size_t offset) {
        const auto* p = reinterpret_cast<const unsigned char*>(dump.data() + offset);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    std::vector<uint32_t> pixels;
    if (dump.size() < 100)
        return pixels;
    uint32_t headerSize = be32(0), byteOrder = be32(28), bitsPerPixel = be32(44), bytesPerLine = be32(48);
    uint32_t ncolors = be32(76);
    width = int(be32(16));
    height = int(be32(20));
    // The pixels follow the header and a colour table of 12 bytes per entry: a header of 107 bytes
    // and 256 colours give 107 + 3072 = 3179.
    size_t start = headerSize + size_t(ncolors) * 12;
    if (bitsPerPixel != 32 || dump.size() < start + size_t(bytesPerLine) * size_t(height))
        return pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            size_t at = start + size_t(y) * bytesPerLine + size_t(x) * 4;
            // Byte order 0 means least significant first: bytes 10 20 30 (hex) give 0x302010, then
            // 0xFF302010 with alpha. The fourth byte is padding and is dropped in both orders.
            uint32_t v = byteOrder == 0 ? (uint32_t(uint8_t(dump[at])) | uint32_t(uint8_t(dump[at + 1])) << 8
                                           | uint32_t(uint8_t(dump[at + 2])) << 16)
                                        : be32(at) & 0xFFFFFF;
            pixels.push_back(v | 0xFF000000u);
        }
    }
    return pixels;
}
