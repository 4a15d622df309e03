#include "AudioLevel.h"

#include <algorithm>
#include <cmath>

int ORV_GetAudioVolume(const short* samples, unsigned count) {
    if (!samples || count == 0) return 0;
    // Single precision throughout, as the devices' own inline form computes it.
    float sum = 0.0f;
    for (unsigned i = 0; i < count; ++i) sum += static_cast<float>(samples[i]) * static_cast<float>(samples[i]);
    if (sum != 0.0f) sum /= static_cast<float>(count);
    float db = 20.0f * std::log10(std::sqrt(sum) * (1.0f / 32768.0f));  // -inf for silence
    db = std::clamp(db, -40.0f, 0.0f);
    return static_cast<int>((db + 40.0f) * 100.0f / 40.0f);
}
