/*
 * Builds the plain add-gateway request first through its base class, then binds and declares the
 * extra field on the same serializer, so one Decode fills both.
 */
#include "TMessageM2M_ADDGW_ADV_REQ.h"

TMessageM2M_ADDGW_ADV_REQ::TMessageM2M_ADDGW_ADV_REQ()
{
    bind_properties();
    ORV_FIELDS_DECLARE_ALL(TMessageM2M_ADDGW_ADV_REQ_FIELDS, serializer);
}

TMessageM2M_ADDGW_ADV_REQ::TMessageM2M_ADDGW_ADV_REQ(const std::string& body) : TMessageM2M_ADDGW_ADV_REQ()
{
    Decode(body);
}

// The base copies the serializer, "calltype" included.
TMessageM2M_ADDGW_ADV_REQ::TMessageM2M_ADDGW_ADV_REQ(const TMessageM2M_ADDGW_ADV_REQ& other)
    : TMessageM2M_ADDGW_REQ(other)
{
    // The copied serializer does not attach this object's own property, so it is bound here;
    // assignment skips this because its target was bound at construction.
    bind_properties();
}

TMessageM2M_ADDGW_ADV_REQ& TMessageM2M_ADDGW_ADV_REQ::operator=(const TMessageM2M_ADDGW_ADV_REQ& other)
{
    TMessageM2M_ADDGW_REQ::operator=(other);
    return *this;
}

TMessageM2M_ADDGW_ADV_REQ& TMessageM2M_ADDGW_ADV_REQ::operator=(const std::string& body)
{
    Decode(body);
    return *this;
}

TMessageM2M_ADDGW_ADV_REQ::~TMessageM2M_ADDGW_ADV_REQ() = default;

void TMessageM2M_ADDGW_ADV_REQ::bind_properties()
{
    [[maybe_unused]] message_serializer& orv_fields_codec = serializer;
    TMessageM2M_ADDGW_ADV_REQ_FIELDS(ORV_FIELDS_BIND_POS, ORV_FIELDS_BIND_NAMED)
}
