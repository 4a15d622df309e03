// A GoogleTest fixture whose suite shares one PulseAudio daemon of its own:
// a suite derives from it and starts the daemon with its script in its
// SetUpTestSuite.
#pragma once

#include "PulseDaemon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::testing {

class PulseDaemonTest : public ::testing::Test {
protected:
    static void StartDaemon(const std::vector<std::string>& script, bool streaming = true) {
        daemon = new PulseDaemon(script, streaming);
    }
    static void TearDownTestSuite() {
        delete daemon;
        daemon = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(daemon && daemon->Running()) << "no PulseAudio daemon in " << (daemon ? daemon->Folder() : "");
    }
    // A file in the daemon's folder.
    static std::string Path(const std::string& name) { return daemon->Folder() + "/" + name; }

    static inline PulseDaemon* daemon = nullptr;
};

}  // namespace orv::testing
