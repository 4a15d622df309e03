// Wires the session-tool jobs into libjovira's command layer: "jv_st_start"
// creates them through the job factory set here when the library loads, and
// "audio" runs the mixed-audio operation, "fix", "audiofix", "nomsg" and
// "cut" the rewrites of a recording.
#include "SessionTool.h"

namespace {

const bool g_registered = [] {
    ORV_GetEngineFactories().sessionToolJob = ORV_CreateSessionToolJob;
    ORV_SetSessionToolOperation("audio", ORV_SaveAudio);
    ORV_SetSessionToolOperation("fix", ORV_FileFix);
    ORV_SetSessionToolOperation("audiofix", ORV_FileAudioFix);
    ORV_SetSessionToolOperation("nomsg", ORV_FileDeleteMessage);
    ORV_SetSessionToolOperation("cut", ORV_FileCut);
    return true;
}();

} // namespace
