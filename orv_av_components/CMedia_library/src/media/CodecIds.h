// The frame markers of the video codecs' payloads. The codec ids and their
// facts (names, payload types, frame sizes) live in the runtime's table.
#pragma once

#include "ORV_Codecs.h"

#include <cstdint>

// The four-byte little-endian word in front of VP8, VP9 and AV1 frames.
constexpr uint32_t ORV_MARKER_KEY = 0x10010000u;           // key frame, or last partition
constexpr uint32_t ORV_MARKER_MORE_PARTITIONS = 0x10010001u;  // partition followed by more of its frame
constexpr uint32_t ORV_MARKER_DELTA = 0xEFFEFFFFu;         // delta frame
constexpr unsigned ORV_MARKER_SIZE = 4;
