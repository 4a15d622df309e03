#!/usr/bin/env bash
# Prints a fingerprint of what Rewinder makes of one recording: for layouts
# 0 to 6 the per-frame MD5 and timestamps of the decoded video, and for the
# audio job the per-frame MD5 of the decoded MP3. Two builds that convert the
# same recording must print the same lines. A camera layout (0, 1, 2, 6) whose
# every frame is black (nothing decoded into its tiles) fails the run whatever
# the digest, since two builds that both lose the pictures still agree; run it
# on a recording of each camera codec (ivc_sample --video-codec 4 for H.264,
# the default VP8).
#   usage: tools/conversion_fingerprint.sh RECORDING [OUT_DIR]
#   BUILD_DIR   build folder (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
recording=${1:?usage: $0 RECORDING [OUT_DIR]}
out=${2:-$(mktemp -d)}
[ -n "${2:-}" ] || trap 'rm -rf "$out"' EXIT
mkdir -p "$out"

run() { # Rewinder arguments...: its output goes to a log, shown only on failure
    "$build/bin/Rewinder" "$@" >>"$out/rewinder.log" 2>&1 || { cat "$out/rewinder.log" >&2; exit 1; }
}
digest() { # file: one digest over the decoded frames' MD5 and timestamps
    ffmpeg -v error -i "$1" -f framemd5 - | grep -v '^#' | md5sum | cut -d' ' -f1
}
shows_pictures() { # file: some frame lit beyond black over a twentieth of its area
    # Shrunk to 32 x 18, captions and watermarks on black fade below the bar.
    ffmpeg -v error -i "$1" -vf scale=32:18,format=gray -f rawvideo - | python3 -c '
import sys
data, size = sys.stdin.buffer.read(), 32 * 18
lit = max((sum(v > 40 for v in data[i:i + size]) for i in range(0, len(data), size)), default=0)
sys.exit(0 if lit * 20 > size else 1)'
}
for layout in 0 1 2 3 4 5 6; do
    run -i "$recording" -t video -l "$layout" -o "$out/layout$layout.mp4"
    echo "layout $layout $(digest "$out/layout$layout.mp4")"
    case $layout in 0 | 1 | 2 | 6)
        shows_pictures "$out/layout$layout.mp4" || { echo "layout $layout: every frame is black" >&2; exit 1; } ;;
    esac
done
run -i "$recording" -t audio -o "$out/audio.mp3"
echo "audio $(digest "$out/audio.mp3")"
