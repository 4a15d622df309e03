// Conversion of received message records into the conference model.
#pragma once

#include "conference_model.h"

class TMessageM2M_CONFIG_REPLY_4;
class msg_m2m_enter_element_4;

namespace orv::wire {

// A participant of the participant list, with no active channel; the
// element's values are copied unchanged.
Participant fromWire(const msg_m2m_enter_element_4& element);

// Reads the reply's fields; throws what a field read throws.  "video_size_x"
// or "video_size_y" of -1 takes the width or height of the "VideoSize" entry
// of the size table when that code is 0 to 23.
ServerConfig fromWire(const TMessageM2M_CONFIG_REPLY_4& reply);

}  // namespace orv::wire
