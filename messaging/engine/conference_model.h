// The conference model as far as the engine core reads and writes it: the
// conference's own settings, its participants with their channels, and the
// few feature fields that the exported participant text reads.  The
// conference features extend these records; the core relies only on the
// members declared here.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace orv {

struct Participant {
    std::string name;       // display name as received
    int id = -1;            // participant id, unique within the model
    int channel = -1;       // conference channel 1..5000, the model's key
    int activeChannel = -1; // media channel 1..20; 0 or less: none
    std::string watermark;
};

struct Conference {
    int id = -1;
    std::string name;
    std::string title;
    std::string capabilities;
    int roomKind = -1;
    bool o2m = false;
    bool bookingDisabled = false;
    std::string watermark;
    int delegateScreenShare = -1;
    std::vector<int> bookingList;
    std::map<int, Participant> participantsByChannel;
};

// Only the fields that the media configuration text reads; the conversion
// fills the rest of the server configuration as the features need it.
struct ServerConfig {
    int videoWidth = 0;
    int videoHeight = 0;
};

// Records carried by host events of the features; completed there.
struct SyncUser {};
struct GatewayTemplate {};

namespace userflags {

inline constexpr int UF_O2M = 0x100000;
inline constexpr int UF_BLNS = 0x800000;

// True when every bit of `bits` is set in `flags` (also for `bits` 0).
constexpr bool isSet(int bits, int flags)
{
    return (flags & bits) == bits;
}

}  // namespace userflags
}  // namespace orv
