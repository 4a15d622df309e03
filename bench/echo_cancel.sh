#!/usr/bin/env bash
# Echo cancelling through the audio devices: the devices' echo test (a call
# whose speaker leaks into its microphone 25 ms later at -6 dB, far end
# speech, then double talk, then the near end alone) run on each back end,
# beside LOAD busy loops, RUNS times; one line per back end, load and run:
# echo loss over seconds 5 to 10 and from 2 s, the near end's drop alone and
# in double talk, the share of the call the capture handed over and the
# frames the captures dropped, and what the canceller did (its alignments by
# cause). First a line for the canceller on a steady echo with no devices
# (what the library takes on a perfect machine).
# With --denoise, the receiver's noise suppressor at each level given (0
# off, the product's default 1): what the canceller leaves of the near end
# with it.
# Usage: bench/echo_cancel.sh [BUILD_DIR] [--load N[,N...]] [--runs K] [--denoise L[,L...]]
# Goals: echo loss >= 25 dB quiet, >= 20 dB beside four busy loops; the near
# end within 3 dB of the microphone alone, in double talk at most 6 dB lower
# and within 1 dB of the steady echo's figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
loads=0
runs=3
denoise=0
while [ $# -gt 0 ]; do
    case "$1" in
    --load) loads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --denoise) denoise=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
build=$(cd "$build" && pwd)
if grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt" 2>/dev/null; then
    cmake --build "$build" --target AudioBackendsPulse_test WebRTCAEC_test WebRTCAECReplay_test >/dev/null
fi

steady=$(ctest --test-dir "$build" -R 'WebRTCAEC.OnASteadyEcho' -V 2>&1 | grep -o 'steady echo: .*' || true)
echo "library, steady digital echo: ${steady#steady echo: }"
# The recorded calls replayed, every fixture (goal: 25 dB each).
ORV_AEC_REPLAY_ALL=1 ctest --test-dir "$build" -R 'WebRTCAECReplay' -V 2>&1 | grep -o '[a-z_]*\.trace.*echo loss [-0-9.]* dB[^,]*' |
    sed 's/^/replay: /' || true

loops=()
stop_loops() {
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
    loops=()
}
trap stop_loops EXIT

for load in ${loads//,/ }; do
    for ((i = 0; i < load; ++i)); do
        bash -c 'while :; do :; done' &
        loops+=($!)
    done
    for ((run = 1; run <= runs; ++run)); do
      for level in ${denoise//,/ }; do
        for backend in Miniaudio Hal; do
            out=$(ORV_ECHO_TEST_DENOISE=$level ctest --test-dir "$build" -R "EchoTest.${backend}KeepsTheNearTalker" -V 2>&1 || true)
            figures=$(grep -o "echo loss [-0-9.]* dB (.*" <<<"$out" | tail -1 || true)
            captured=$(grep -o "the device handed over [0-9.]* %" <<<"$out" | tail -1 || true)
            dropped=$(grep -o "the captures dropped [0-9]* frames" <<<"$out" | tail -1 || true)
            canceller=$(grep -o "canceller: .*" <<<"$out" | tail -1 || true)
            verdict=$(grep -qE 'tests passed, 0 tests failed|100% tests passed' <<<"$out" && echo passed || echo FAILED)
            echo "$backend load $load denoise $level run $run: ${figures:-no figures}; capture ${captured#the device handed over } of the call, ${dropped#the captures } [$verdict] ${canceller}"
            if [ "$verdict" = FAILED ]; then grep -E 'Failure|fell behind' -A2 <<<"$out" | head -6 | sed 's/^/    /'; fi
        done
      done
    done
    stop_loops
done
