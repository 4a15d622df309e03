/*
 * Writes and reads a list of gateway templates followed by one trailing element, without going
 * through the codec. The public members are views of the private storage, so changes made through
 * them show up in Encode.
 */
#include "TMessageM2M_REM_GWTEMPL.h"

#include <span>

#include "list_body.h"

namespace {
const std::string kTrailingName = "ClientAllocType";
}  // namespace

TMessageM2M_REM_GWTEMPL::TMessageM2M_REM_GWTEMPL()
    : TM2MMessageSpecialized(0, true), GwTemplates(templates_), ClientAllocType(&alloc_type_)
{
}

TMessageM2M_REM_GWTEMPL::TMessageM2M_REM_GWTEMPL(const std::string& body) : TMessageM2M_REM_GWTEMPL()
{
    Decode(body);
}

// GwTemplates is a reference and ClientAllocType holds a pointer, so both are bound to this
// object's storage; copying them member by member would tie the copy to the other object's
// templates and allocation type.
TMessageM2M_REM_GWTEMPL::TMessageM2M_REM_GWTEMPL(const TMessageM2M_REM_GWTEMPL& other)
    : TM2MMessageSpecialized(other),
      templates_(other.templates_),
      alloc_type_(other.alloc_type_),
      GwTemplates(templates_),
      ClientAllocType(&alloc_type_)
{
}

TMessageM2M_REM_GWTEMPL& TMessageM2M_REM_GWTEMPL::operator=(const TMessageM2M_REM_GWTEMPL& other)
{
    if (this != &other) {
        templates_ = other.templates_;
        alloc_type_ = other.alloc_type_;
    }
    return *this;
}

TMessageM2M_REM_GWTEMPL& TMessageM2M_REM_GWTEMPL::operator=(const std::string& body)
{
    Decode(body);
    return *this;
}

TMessageM2M_REM_GWTEMPL::~TMessageM2M_REM_GWTEMPL() = default;

std::string TMessageM2M_REM_GWTEMPL::Encode() const
{
    return orv::messages::lists::join(
               templates_, [](const msg_m2m_gw_templ_element& element) { return element.Encode(); }) +
           MessageSerializerOperator::MSG_SEP + kTrailingName + MessageSerializerOperator::MSG_EQU +
           std::to_string(alloc_type_);
}

void TMessageM2M_REM_GWTEMPL::Decode(const std::string& body)
{
    templates_.clear();
    const std::vector<std::string> pieces = orv::messages::lists::pieces(body);
    // "=" and the empty body have no piece; the body that Encode writes for
    // an empty list has one empty piece before the trailing element.  All
    // stand for an empty list.
    if (pieces.empty() || (pieces.size() == 2 && pieces.front().empty()))
        return;
    // The last piece is dropped unread, whatever it holds: "A$B$ClientAllocType=0" gives three
    // pieces and the templates A and B. The return above also keeps size() - 1 from wrapping round
    // when there are no pieces.
    orv::messages::lists::append(templates_, std::span(pieces).first(pieces.size() - 1),
                                 [](const std::string& piece) { return msg_m2m_gw_templ_element(piece); });
}
