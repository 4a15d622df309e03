// Wires the session-tool jobs into libjovira's command layer: "jv_st_start"
// creates them through the job factory set here when the library loads.
#include "SessionTool.h"

namespace {

const bool g_registered = [] {
    ORV_GetEngineFactories().sessionToolJob = ORV_CreateSessionToolJob;
    return true;
}();

} // namespace
