// Receiver light: the small preview pictures of the conference channels.
#include "JVConnection.h"

#include "CVideoReceiverLight.h"
#include "JVVideoThreads.h"
#include "MJPEGDecoder.h"
#include "VideoDecoder.h"

bool CORV_JVConnection::RunJoviraVideoReceiverLight(unsigned) { return false; }
void CORV_JVConnection::StopJoviraVideoReceiverLight(unsigned) {}
bool CORV_JVConnection::RunJoviraVideoReceiverLight() { return false; }
void CORV_JVConnection::StopJoviraVideoReceiverLight() {}
bool CORV_JVConnection::GetOutputRLVideoImage(unsigned, unsigned char**, int*, unsigned) { return false; }
bool CORV_JVConnection::QueryOutputRLVideoImage(unsigned) { return false; }
void CORV_JVConnection::GetReceiverLightPacketLost(unsigned, unsigned* total, unsigned* lost) { zero(total, lost); }
void CORV_JVConnection::SetReceiverLightVideoTunnelLoopback(unsigned, bool) {}
bool CORV_JVConnection::GetReceiverLightSnapshot(unsigned, uint8_t*, int) { return false; }
