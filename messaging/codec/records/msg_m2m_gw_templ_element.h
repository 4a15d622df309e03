// One gateway template: the type, rate, name and prefix of an H.323 or
// telephone gateway that can be added.  Fields separated by the byte 0xA7.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define msg_m2m_gw_templ_element_FIELDS(POS, NAMED)                                        \
    POS(GwType,  0, MPT_INT,    1)                                                         \
    POS(GwBaud,  1, MPT_INT,    350)                                                       \
    POS(GwName,  2, MPT_STRING, M2mMessageAddgwReq::GATEWAY_TEMPLATE_DEFAULT_GATEWAY_NAME) \
    POS(PfxName, 3, MPT_STRING, M2MMessageGenerics::DEFAULT_STR)                           \
    NAMED(gwmax,    MPT_INT,    0)

ORV_RECORD_CLASS(msg_m2m_gw_templ_element, ::orv::fields::standard_shape(4, true),
                 MessageSerializerOperator::MSG_DEL, msg_m2m_gw_templ_element_FIELDS)
