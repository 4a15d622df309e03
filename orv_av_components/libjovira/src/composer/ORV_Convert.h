// The "convert" operation of the session-tool jobs (the composed video).
#pragma once

#include "SessionTool.h"

#include <string>

class CORV_Layout;

// Runs the whole conversion on the calling (job) thread; throws
// exc_SessionTool on failure, after closing what it opened.
void ORV_ConvertRecording(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                          const ORV_SessionToolRange& range);

// Takes the names and watermarks of libjvmp's participant text into the
// layout, replacing all it held: items separated by "?",
// "participant_<n>_name=" and "participant_<n>_watermark=" for channel
// n − 1 (n from 1 to 20; an empty value is ignored),
// "screenshare_owner_name=" and "conference_watermark=".
void ORV_ApplyParticipantText(const std::string& text, CORV_Layout& layout);
