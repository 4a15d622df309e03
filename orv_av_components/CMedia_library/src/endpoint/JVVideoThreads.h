// The session's video threads: the camera sender (with the pipeline it
// drives) and the per-channel receiver, also the per-channel preview, that
// decodes into an image ring.
#pragma once

#include "JVVideoReceiverThread.h"
#include "JVVideoSender.h"
#include "JVVideoSenderThread.h"
