// The gateway templates that the server offers (type 120): the templates'
// texts joined by "$", then a trailing element "ClientAllocType=" and the
// allocation type.  Decoding never reads that trailing element, so the
// allocation type keeps its value.
#pragma once

#include <string>
#include <vector>

#include "m2m_message_specialized.h"
#include "msg_m2m_gw_templ_element.h"
#include "orv_property.h"

class TMessageM2M_REM_GWTEMPL : public TM2MMessageSpecialized {
public:
    static constexpr int type_id = 120;

    TMessageM2M_REM_GWTEMPL();
    explicit TMessageM2M_REM_GWTEMPL(const std::string& body);
    TMessageM2M_REM_GWTEMPL(const TMessageM2M_REM_GWTEMPL& other);
    TMessageM2M_REM_GWTEMPL& operator=(const TMessageM2M_REM_GWTEMPL& other);
    TMessageM2M_REM_GWTEMPL& operator=(const std::string& body);
    ~TMessageM2M_REM_GWTEMPL() override;

    std::string Encode() const override;
    // Empties the list, then reads one template per "$"-separated piece but
    // the last.  "=", the empty body and the body of an empty list
    // ("$ClientAllocType=" and a value) give an empty list.  A piece that is
    // no template throws at once and leaves the templates before it.
    void Decode(const std::string& body) override;

private:
    std::vector<msg_m2m_gw_templ_element> templates_;
    int alloc_type_ = 0;

public:
    std::vector<msg_m2m_gw_templ_element>& GwTemplates;
    orv_property<int> ClientAllocType;
};
