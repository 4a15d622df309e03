// One entry of the delegation list: a participant and the function delegated
// to it.  Its fields are separated by the byte 0xA7; the extended part
// carries no field but is always written (empty).
#pragma once

#include "field_table.h"

#define msg_m2m_delegate_element_FIELDS(POS, NAMED) \
    POS(UserId, 0, MPT_INT, -1)                     \
    POS(Funz,   1, MPT_INT, -1)

ORV_RECORD_CLASS(msg_m2m_delegate_element, ::orv::fields::standard_shape(2, true),
                 MessageSerializerOperator::MSG_DEL, msg_m2m_delegate_element_FIELDS)
