"""Strongest frequency and level of a recording: signed 16-bit mono samples.

usage: tone_check.py FILE RATE [SKIP_SECONDS]
Prints "<frequency in Hz> <level in dBFS>"; exits 1 on a recording too short.
"""
import sys

import numpy as np


def main():
    path, rate = sys.argv[1], int(sys.argv[2])
    skip = float(sys.argv[3]) if len(sys.argv) > 3 else 0.5
    samples = np.fromfile(path, dtype="<i2").astype(np.float64)[int(skip * rate):]
    if len(samples) < rate // 10:
        print("0 -200")
        return 1
    rms = np.sqrt(np.mean(samples ** 2))
    level = 20 * np.log10(max(rms, 1e-9) / 32768.0)
    spectrum = np.abs(np.fft.rfft(samples * np.hanning(len(samples))))
    peak = int(np.argmax(spectrum[1:])) + 1
    # Parabolic interpolation between the bins around the peak.
    if 1 <= peak < len(spectrum) - 1:
        a, b, c = spectrum[peak - 1], spectrum[peak], spectrum[peak + 1]
        denominator = a - 2 * b + c
        peak += 0.5 * (a - c) / denominator if denominator else 0
    print(f"{peak * rate / len(samples):.2f} {level:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
