// A co-existence request (type 130): one layout entry per user, each naming
// the user, a conference and a channel.  The entries travel as one named
// text "elements": their texts joined by "$", or "=" for an empty list.
//
// The entry texts are escaped once more as a named value, and decoding
// restores every token at once, so a "conf_name" holding "$", "?" or "="
// does not come back as it was; peers rely on this form.
#pragma once

#include <string>
#include <vector>

#include "field_table.h"
#include "msg_m2m_socoex_req_layout.h"

#define TMessageM2M_SOCOEX_REQ_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT, -1)                    \
    POS(DstId, 1, MPT_INT, -1)                    \
    NAMED(Vid,    MPT_INT, -1)                    \
    NAMED(Tid,    MPT_INT, -1)

ORV_MESSAGE_FIELDS(TMessageM2M_SOCOEX_REQ, 2, true, TMessageM2M_SOCOEX_REQ_FIELDS)

class TMessageM2M_SOCOEX_REQ : public orv_fields::TMessageM2M_SOCOEX_REQ {
public:
    static constexpr int type_id = 130;

    TMessageM2M_SOCOEX_REQ();
    explicit TMessageM2M_SOCOEX_REQ(const std::string& body);
    TMessageM2M_SOCOEX_REQ(const TMessageM2M_SOCOEX_REQ& other);
    TMessageM2M_SOCOEX_REQ& operator=(const TMessageM2M_SOCOEX_REQ& other);
    TMessageM2M_SOCOEX_REQ& operator=(const std::string& body);
    ~TMessageM2M_SOCOEX_REQ() override;

    std::string Encode() const override;
    // Fills the fields, then replaces the list.  A body of the wrong shape
    // changes nothing; an entry that fails throws at once and leaves the
    // entries before it in the list.
    void Decode(const std::string& body) override;

private:
    static const std::string& elements_wire_name();

    std::vector<msg_m2m_socoex_req_layout> layouts_;

public:
    // The layout entries, in order.
    std::vector<msg_m2m_socoex_req_layout>& elements;
};
