// Makes the camera the engine's video capture: the first engine call creates
// it with the preview render slot.
#pragma once

void ORV_RegisterVideoCapture();
