// The far end of the echo canceller's tests: the test speech, made afresh
// in a folder of its own.
#pragma once

#include "TestSpeech.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace orv::testing {

inline std::vector<short> Speech() {
    char folder[] = "/tmp/orv_aec_XXXXXX";
    if (!mkdtemp(folder)) return {};
    const std::string file = std::string(folder) + "/speech.raw";
    std::string why;
    EXPECT_TRUE(WriteSpeech(file, &why)) << why;
    std::vector<short> speech = ReadSamples(file);
    std::filesystem::remove_all(folder);
    return speech;
}

}  // namespace orv::testing
