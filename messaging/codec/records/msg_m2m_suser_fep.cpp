/*
 * Holds the definitions of the field code that the header's table declares.
 */
#include "msg_m2m_suser_fep.h"

ORV_DEFINE_RECORD_FIELDS(msg_m2m_suser_fep, msg_m2m_suser_fep_FIELDS)
