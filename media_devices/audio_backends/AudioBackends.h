// The audio devices of the library: "jv_audio_backend" chooses between the
// miniaudio device (not 0) and the HAL device (0), which gets the watchdog.
#pragma once

// Makes the two back ends the engine's audio devices.
void ORV_RegisterAudioBackends();
