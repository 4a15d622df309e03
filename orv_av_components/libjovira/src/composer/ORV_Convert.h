// The "convert" operation of the session-tool jobs (the composed video).
#pragma once

#include "SessionTool.h"

// Runs the whole conversion on the calling (job) thread; throws
// exc_SessionTool on failure, after closing what it opened.
void ORV_ConvertRecording(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                          const ORV_SessionToolRange& range);
