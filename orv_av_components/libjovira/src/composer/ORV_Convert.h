// The "convert" and "save" operations of the session-tool jobs (video files).
#pragma once

#include "SessionTool.h"

#include <string>

class CORV_Layout;

// Runs the whole conversion on the calling (job) thread; throws
// exc_SessionTool on failure, after closing what it opened.
void ORV_ConvertRecording(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                          const ORV_SessionToolRange& range);

// The "save" operation: the recording's video reassembled through the
// reassembly buffer of the job's channel setting (0 to 20) and decoded, one
// picture after the other at the conference's size and rate, no layout
// drawn; the audio of every channel beside it, unmixed. Throws as above.
void ORV_SaveChannel(CORV_SessionTool& tool, const ORV_SessionToolSettings& settings,
                     const ORV_SessionToolRange& range);

// Takes the names and watermarks of libjvmp's participant text into the
// layout, replacing all it held: items separated by "?",
// "participant_<n>_name=" and "participant_<n>_watermark=" for channel
// n − 1 (n from 1 to 20; an empty value is ignored),
// "screenshare_owner_name=" and "conference_watermark=".
void ORV_ApplyParticipantText(const std::string& text, CORV_Layout& layout);
