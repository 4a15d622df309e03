// Conversion between the records that messages carry and the records of the
// conference model.  Each function reads the typed properties of its
// argument and copies the values unchanged; a property that cannot be read
// throws, and nothing is returned then.
#pragma once

#include <cstddef>
#include <vector>

#include "conference_model.h"

class TMessageM2M_CONFIG_REPLY_4;
class msg_m2m_enter_element_4;
class msg_m2m_gw_templ_element;
class msg_m2m_socoex_req_layout;
class msg_m2m_suser_fep;
class msg_m2m_sync_user;

namespace orv::wire {

// A participant of the participant list, with no active channel; the
// element's values are copied unchanged.
Participant fromWire(const msg_m2m_enter_element_4& element);

// A passive participant; the element's "company" and "location" are left out.
Conference::PassiveParticipant fromWire(const msg_m2m_suser_fep& element);

// A user of a synchronisation list; the element holds the plain name
// whichever text form it was read from.
SyncUser fromWire(const msg_m2m_sync_user& element);

// A gateway template; the element's "gwmax" is left out.
GatewayTemplate fromWire(const msg_m2m_gw_templ_element& element);

SoCoExUser fromWire(const msg_m2m_socoex_req_layout& layout);
msg_m2m_socoex_req_layout toWire(const SoCoExUser& user);

// Reads the reply's fields; throws what a field read throws.  "video_size_x"
// or "video_size_y" of -1 takes the width or height of the "VideoSize" entry
// of the size table when that code is 0 to 23.
ServerConfig fromWire(const TMessageM2M_CONFIG_REPLY_4& reply);

// `ids` cut into consecutive pieces of `n` (the last one holds the rest).
// An empty list or an `n` of 0 gives one piece: a copy of `ids`.
std::vector<std::vector<int>> chunks(const std::vector<int>& ids, std::size_t n);

}  // namespace orv::wire
