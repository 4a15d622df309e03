// The microphone level both audio devices report: 0 (-40 dBFS and below,
// silence included) to 100 (0 dBFS), from the RMS of signed 16-bit samples.
#pragma once

#include <cstdint>

int ORV_GetAudioVolume(const short* samples, unsigned count);
