#!/usr/bin/env bash
# Picture latency host to host over loopback: two test hosts hold a call in
# each connection mode and the driver reports, per call, the median and the
# longest time from a picture's put on the sender to its render callback on
# the receiver ("latency ms median", "latency ms max"), beside its other
# figures. Usage: bench/call_latency.sh [BUILD_DIR] [call_driver.py options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
cmake --build "$build" --target jovira jovira_host >/dev/null
export JOVIRA_HOST="$build/bin/jovira_host" JOVIRA_LIBRARY="$build/lib/libjovira.so"
args=("$@")
[[ ${#args[@]} -gt 0 ]] || args=(--video h264 --size 352x288 --audio opus)
exec /usr/bin/python3 "$root/orv_av_components/tests/calls/call_driver.py" "${args[@]}"
