// Makes the X11 screen capture the engine's screen capture and the system
// HTTP proxy the answer to the tunnel's proxy query.
//
// Where no X display can be opened when the engine creates its objects, the
// capture registered before this one (the host-fed stand-in of the command
// layer) stays: the host then feeds the shared pictures itself with
// ORV_AVC_PutInputScreenImage.
#pragma once

#include <cstdint>
#include <string>

void ORV_RegisterScreenCapture();

// The tunnel's proxy query over GetProxyParameters: false for a null
// argument or when no proxy is set.
bool ORV_QuerySystemProxy(std::string* address, uint16_t* port, std::string* user,
                          std::string* password);
