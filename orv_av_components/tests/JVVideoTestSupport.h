// Helpers of the session's video tests: loopback ports for RTP receivers and
// the test pattern written into an image of the sender's format.
#pragma once

#include "MediaTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace orv::test {

// An even loopback UDP port (RTP sessions refuse odd ones) that was free a
// moment ago.
inline uint16_t FreeEvenUdpPort() {
    for (;;) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
        close(fd);
        if (ok && ntohs(a.sin_port) % 2 == 0)
            return ntohs(a.sin_port);
    }
}

// Picture `index` of the test pattern into a 4:2:0 image of even size.
inline void CopyTestPicture(uint8_t** planes, const int* strides, unsigned width, unsigned height, int index) {
    const auto img = media_test::TestI420(static_cast<int>(width), static_cast<int>(height), index);
    const uint8_t* src = img.data();
    for (unsigned r = 0; r < height; ++r, src += width)
        std::memcpy(planes[0] + r * strides[0], src, width);
    for (int p = 1; p < 3; ++p)
        for (unsigned r = 0; r < height / 2; ++r, src += width / 2)
            std::memcpy(planes[p] + r * strides[p], src, width / 2);
}

} // namespace orv::test
