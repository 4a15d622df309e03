// Wires the video files into the session-tool jobs: the composed meeting as
// "convert", one decoded stream as "save".
#include "ORV_Convert.h"

namespace {

const bool g_registered = [] {
    ORV_SetSessionToolOperation("convert", ORV_ConvertRecording);
    ORV_SetSessionToolOperation("save", ORV_SaveChannel);
    return true;
}();

} // namespace
