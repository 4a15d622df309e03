#!/usr/bin/env bash
# Audio delay host to host through the audio devices, per connection mode
# and audio back end, with spread, audio-video skew, tone coverage, echo loss
# and (--stop) recovery after the receiving host was stopped for 2 s; one
# line per case with the goals beside it. The build folder comes first, so
# any tree's build can be measured with this script.
# Usage: bench/audio_call_delay.sh [BUILD_DIR] [audio_call_delay.py options,
#        e.g. --mode udp --backend 0 --codec 5 --load 8 --stop]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
build=$(cd "$build" && pwd)
# Only this tree's own build is brought up to date; another tree's build
# folder is used as it is.
if grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt" 2>/dev/null; then
    cmake --build "$build" --target jovira jovira_host >/dev/null
fi
export JOVIRA_HOST="$build/bin/jovira_host" JOVIRA_LIBRARY="$build/lib/libjovira.so"
exec /usr/bin/python3 "$root/bench/audio_call_delay.py" "$@"
