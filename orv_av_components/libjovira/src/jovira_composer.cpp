// Wires the composed video into the session-tool jobs as "convert".
#include "ORV_Convert.h"

namespace {

const bool g_registered = [] {
    ORV_SetSessionToolOperation("convert", ORV_ConvertRecording);
    return true;
}();

} // namespace
