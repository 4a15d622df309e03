// The add-gateway request with a call type (type 139): every field of the
// plain request, declared first on the same serializer, and "calltype".
#pragma once

#include "TMessageM2M_ADDGW_REQ.h"
#include "field_table.h"

#define TMessageM2M_ADDGW_ADV_REQ_FIELDS(POS, NAMED) \
    NAMED(calltype, MPT_INT, 0)

class TMessageM2M_ADDGW_ADV_REQ : public TMessageM2M_ADDGW_REQ {
public:
    static constexpr int type_id = 139;
    struct wire {
        TMessageM2M_ADDGW_ADV_REQ_FIELDS(ORV_FIELDS_WIRE_POS, ORV_FIELDS_WIRE_NAMED)
    };

    TMessageM2M_ADDGW_ADV_REQ();
    explicit TMessageM2M_ADDGW_ADV_REQ(const std::string& body);
    TMessageM2M_ADDGW_ADV_REQ(const TMessageM2M_ADDGW_ADV_REQ& other);
    TMessageM2M_ADDGW_ADV_REQ& operator=(const TMessageM2M_ADDGW_ADV_REQ& other);
    TMessageM2M_ADDGW_ADV_REQ& operator=(const std::string& body);
    ~TMessageM2M_ADDGW_ADV_REQ() override;

    TMessageM2M_ADDGW_ADV_REQ_FIELDS(ORV_FIELDS_PROPERTY_POS, ORV_FIELDS_PROPERTY_NAMED)

private:
    void bind_properties();
};
