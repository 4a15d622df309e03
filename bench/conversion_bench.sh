#!/usr/bin/env bash
# Converts a 60 s recording of four 352x288 cameras with a shared screen to
# layout 6 and compares Rewinder's time with FFmpeg encoding the same pictures
# (decoded back from Rewinder's output as raw frames) at the same size, codec,
# frame rate and bit rate. Reports wall time, CPU time and peak memory.
#   BUILD_DIR   build folder (default: build)
#   DURATION_MS recording length (default: 60000; recorded in real time)
#   WORK        scratch folder (default: a new temporary folder, removed after)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
duration=${DURATION_MS:-60000}
work=${WORK:-$(mktemp -d)}
[ -n "${WORK:-}" ] || trap 'rm -rf "$work"' EXIT

measure() { # label, command...: runs it under /usr/bin/time -v, prints a summary line
    local label=$1; shift
    /usr/bin/time -v -o "$work/$label.time" "$@" >"$work/$label.log" 2>&1
    awk -v label="$label" -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, p, ":"); wall = 0; for (i = 1; i <= n; i++) wall = wall * 60 + p[i] }
        /User time/ { user = $2 } /System time/ { sys = $2 }
        /Maximum resident set size/ { rss = $2 }
        END { printf "%-10s wall %7.2f s  cpu %7.2f s  peak RSS %7.1f MiB\n", label, wall, user + sys, rss / 1024; print wall > "/dev/stderr" }
    ' "$work/$label.time" 2>"$work/$label.wall"
}

echo "recording $((duration / 1000)) s, 4 participants 352x288 with a shared screen..."
"$build/bin/ivc_sample" -o "$work/meeting.ivc" -p 4 -d "$duration" --screen >/dev/null
measure rewinder "$build/bin/Rewinder" -i "$work/meeting.ivc" -o "$work/rewinder.mp4" -l 6

read -r width height rate bitrate frames < <(ffprobe -v error -select_streams v:0 \
    -show_entries stream=width,height,r_frame_rate,bit_rate,nb_frames -of csv=p=0 "$work/rewinder.mp4" | tr ',' ' ')
echo "output: ${width}x${height} at $rate fps, $frames frames, video $((bitrate / 1000)) kbit/s (h264)"

ffmpeg -v error -i "$work/rewinder.mp4" -an -f rawvideo -pix_fmt yuv420p "$work/frames.yuv"
measure ffmpeg ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s "${width}x${height}" -r "$rate" \
    -i "$work/frames.yuv" -c:v libx264 -b:v "$bitrate" -g "${rate%/*}" -bf 2 -an "$work/ffmpeg.mp4"
rm -f "$work/frames.yuv"

awk -v a="$(cat "$work/rewinder.wall")" -v b="$(cat "$work/ffmpeg.wall")" \
    'BEGIN { printf "Rewinder / FFmpeg wall time: %.2f (target at most 1.3)\n", a / b }'
