// The participant list (type 46): one record per participant, with its ids,
// channel, names, role, flags and identity texts.  The body is the list form
// of list_body.h; it does not pass through the message's codec, which
// declares no field, so nothing in it is escaped twice.
#pragma once

#include "list_body.h"
#include "m2m_message_specialized.h"
#include "msg_m2m_enter_element_4.h"

#include <string>

class TMessageM2M_ENTER_4 : public TM2MMessageSpecialized {
public:
    static constexpr int type_id = 46;

    TMessageM2M_ENTER_4();
    // Throws what Decode throws.
    explicit TMessageM2M_ENTER_4(const std::string& body);
    TMessageM2M_ENTER_4(const TMessageM2M_ENTER_4&) = default;
    TMessageM2M_ENTER_4& operator=(const TMessageM2M_ENTER_4&) = default;
    ~TMessageM2M_ENTER_4() override;

    std::string Encode() const override;
    // Empties the list first; a participant that does not decode throws, and
    // the participants before it stay in the list.
    void Decode(const std::string& text) override;

    orv::messages::element_list<msg_m2m_enter_element_4> Elements;
};
