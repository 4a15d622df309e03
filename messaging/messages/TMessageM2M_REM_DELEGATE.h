// The delegations in force (type 85): participant "UserId" holds conference
// function "Funz", one record each.  The body is the list form of
// list_body.h.  The codec's one field, "elements", never reaches the wire.
#pragma once

#include "list_body.h"
#include "m2m_message_specialized.h"
#include "msg_m2m_delegate_element.h"

#include <string>

class TMessageM2M_REM_DELEGATE : public TM2MMessageSpecialized {
public:
    static constexpr int type_id = 85;

    TMessageM2M_REM_DELEGATE();
    // Throws what Decode throws.
    explicit TMessageM2M_REM_DELEGATE(const std::string& body);
    TMessageM2M_REM_DELEGATE(const TMessageM2M_REM_DELEGATE&) = default;
    TMessageM2M_REM_DELEGATE& operator=(const TMessageM2M_REM_DELEGATE&) = default;
    TMessageM2M_REM_DELEGATE& operator=(const std::string& body)
    {
        Decode(body);
        return *this;
    }
    ~TMessageM2M_REM_DELEGATE() override;

    std::string Encode() const override;
    // Empties the list first; an entry that does not decode throws, and the
    // entries before it stay in the list.
    void Decode(const std::string& text) override;

    orv::messages::element_list<msg_m2m_delegate_element> Elements;
};
