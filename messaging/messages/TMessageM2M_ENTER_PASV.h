// Passive (listen-only) participants entering (type 88).  The list travels as
// the value of the one named field "PasvList": each participant's record with
// the byte 0xA7 between its fields, joined by "$", escaped by the codec as
// any text value (an empty list is PasvList=__U.U__).
//
// Unescaping the value turns a record's own escape tokens back into
// separators, so a participant whose text holds "$" or the byte 0xA7 makes
// the list undecodable.  Peers and recordings carry this form as it is.
#pragma once

#include "list_body.h"
#include "m2m_message_specialized.h"
#include "msg_m2m_suser_fep.h"

#include <string>

class TMessageM2M_ENTER_PASV : public TM2MMessageSpecialized {
public:
    static constexpr int type_id = 88;

    TMessageM2M_ENTER_PASV();
    // Throws what Decode throws.
    explicit TMessageM2M_ENTER_PASV(const std::string& body);
    TMessageM2M_ENTER_PASV(const TMessageM2M_ENTER_PASV&) = default;
    TMessageM2M_ENTER_PASV& operator=(const TMessageM2M_ENTER_PASV&) = default;
    ~TMessageM2M_ENTER_PASV() override;

    // Leaves the message's own "PasvList" as it was.
    std::string Encode() const override;
    // Reads "PasvList" (a body without it keeps the value it had), then
    // rebuilds the list from it; a participant that does not decode throws,
    // and the participants before it stay in the list.
    void Decode(const std::string& text) override;

    orv::messages::element_list<msg_m2m_suser_fep> Elements;
};
