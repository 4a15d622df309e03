// The five functions of libjovira that Rewinder calls: the property call and
// the four callback setters of the session-tool jobs. libjovira installs no
// header of its own; these declarations match its exported definitions, and
// the tests' stand-in engine is compiled against this header and checked
// against libjovira's callback types.
#pragma once

extern "C" {

using ORV_AVC_SessionToolStartFunction = void (*)(const char* source);
// The text is the destination (OnEnd), the percent (OnProgress) or the error
// (OnError).
using ORV_AVC_SessionToolTextFunction = void (*)(const char* source, const char* text);

// Items of a key, "=" and a value joined by "?"; 0, -1 at the first invalid
// item, -2 when a command cannot start.
int ORV_AVC_SetProperties(const char* properties);

void ORV_AVC_SetSessionToolOnStart(ORV_AVC_SessionToolStartFunction function);
void ORV_AVC_SetSessionToolOnEnd(ORV_AVC_SessionToolTextFunction function);
void ORV_AVC_SetSessionToolOnProgress(ORV_AVC_SessionToolTextFunction function);
void ORV_AVC_SetSessionToolOnError(ORV_AVC_SessionToolTextFunction function);

} // extern "C"
