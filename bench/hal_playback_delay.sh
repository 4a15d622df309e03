#!/usr/bin/env bash
# Playback delay of the voice-processing (HAL) audio device at 44.1 kHz with
# fixed 441- and 512-frame callbacks, over a call between two endpoints on a
# PulseAudio daemon of the run's own: prints the delay of each tone onset
# from the sender's microphone to the receiver's speaker, one per second, and
# fails when one strays more than one codec frame from its value at 5 s.
# Usage: bench/hal_playback_delay.sh [BUILD_DIR] [SECONDS (default 60)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target AudioBackendsPulse_test >/dev/null
ORV_PLAYBACK_DELAY_SECONDS=${2:-60} exec "$build/bin/AudioBackendsPulse_test" \
    --gtest_also_run_disabled_tests --gtest_filter='CallTest.DISABLED_HalPlaybackDelay*'
