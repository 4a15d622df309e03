// Helpers of the media command layer's three files: value readers and the
// device lists of the command layer's settings.
#pragma once

#include "ORV_MediaCommands.h"

#include <string>

namespace orv_media_commands {

using S = ORV_CommandSettings;

// A value that reads as a non-zero number.
inline bool On(const std::string& value) { return ORV_ReadInt(value) != 0; }

// A value that is one integer.
inline bool ReadInteger(const std::string& value, int& n)
{
    std::string copy = value;
    return CORV_Properties::GetIntFromVal(copy, n);
}

inline int Int(CORV_EndPointBase& ep, const std::string& key)
{
    return ep.GetPropertyAsInt(key.c_str());
}

// The device list of a device command or read.
inline ORV_DeviceList S::*DeviceList(unsigned id)
{
    switch (id) {
    case 45: case 46: case 47: return &S::cameras;
    case 48: case 49: case 50: return &S::mics;
    default: return &S::speakers;
    }
}

} // namespace orv_media_commands
