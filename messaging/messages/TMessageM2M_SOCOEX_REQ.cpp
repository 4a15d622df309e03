/*
 * Carries a list of layout entries as one named text beside the plain id fields. The base class
 * supplies those fields; this class keeps the entries as objects, builds their text on Encode and
 * parses it again on Decode.
 */
#include "TMessageM2M_SOCOEX_REQ.h"

#include "list_body.h"

ORV_DEFINE_MESSAGE_FIELDS(TMessageM2M_SOCOEX_REQ, TMessageM2M_SOCOEX_REQ_FIELDS)

const std::string& TMessageM2M_SOCOEX_REQ::elements_wire_name()
{
    static const std::string name{"elements"};
    return name;
}

TMessageM2M_SOCOEX_REQ::TMessageM2M_SOCOEX_REQ() : elements(layouts_)
{
    ::orv::fields::declare<MPT_STRING>(serializer, elements_wire_name(), std::string());
}

TMessageM2M_SOCOEX_REQ::TMessageM2M_SOCOEX_REQ(const std::string& body) : TMessageM2M_SOCOEX_REQ()
{
    Decode(body);
}

// The reference elements must name this object's own layouts_; a defaulted copy would leave it on
// the other object's vector.
TMessageM2M_SOCOEX_REQ::TMessageM2M_SOCOEX_REQ(const TMessageM2M_SOCOEX_REQ& other)
    : orv_fields::TMessageM2M_SOCOEX_REQ(other), layouts_(other.layouts_), elements(layouts_)
{
}

TMessageM2M_SOCOEX_REQ& TMessageM2M_SOCOEX_REQ::operator=(const TMessageM2M_SOCOEX_REQ& other)
{
    if (this != &other) {
        orv_fields::TMessageM2M_SOCOEX_REQ::operator=(other);
        layouts_ = other.layouts_;
    }
    return *this;
}

TMessageM2M_SOCOEX_REQ& TMessageM2M_SOCOEX_REQ::operator=(const std::string& body)
{
    Decode(body);
    return *this;
}

TMessageM2M_SOCOEX_REQ::~TMessageM2M_SOCOEX_REQ() = default;

std::string TMessageM2M_SOCOEX_REQ::Encode() const
{
    // Encode is const, so the list text is set in a copy of the codec; the member codec's own
    // "elements" text stays as it was.
    message_serializer codec = serializer;
    codec.Set(elements_wire_name(),
              orv::messages::lists::encode(
                  layouts_, [](const msg_m2m_socoex_req_layout& layout) { return layout.Encode(); }));
    return codec.Encode(std::string(), false);
}

void TMessageM2M_SOCOEX_REQ::Decode(const std::string& body)
{
    // The list text of an earlier body must not stand in for a body that
    // carries none: such a body gives an empty list.
    serializer.Set(elements_wire_name(), std::string());
    // This must come before the list is parsed: it fills the "elements" text read next, and a
    // throw here leaves layouts_ untouched.
    serializer.Decode(body, std::string());
    orv::messages::lists::decode(layouts_, serializer.GetString(elements_wire_name()),
                                 [](const std::string& piece) { return msg_m2m_socoex_req_layout(piece); });
}
