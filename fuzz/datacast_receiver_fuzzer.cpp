// DataCast packets from the network into the receiver: each input is a run
// of datagrams (2-byte length, then the bytes), handled with a clock that
// advances between them so the renewal and idle rules run too.
#include "FileReceiver.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = [] {
        auto dir = std::filesystem::temp_directory_path() / ("datacast_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    CORV_FileReceiver receiver(static_cast<IORV_DataCastEvents2*>(nullptr));
    receiver.SetDestinationPath(folder);
    receiver.renewalPeriodMs = 50;
    receiver.idleLimitMs = 400;
    long long now = 1000;
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
        receiver.HandleDatagram(data + at + 2, length, now);
        at += 2 + length;
        now += 37;
        receiver.Renew(now);
    }
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return 0;
}
