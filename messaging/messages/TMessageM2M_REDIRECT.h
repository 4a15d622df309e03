// The server sends the client to another server (type 115): a host, a port
// for direct connections, a port for tunnelled ones and a cookie to present.
// All fields are named.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

// A redirection that names no host sends the client to "SrvHost"'s default, a
// fixed address of a private network.
#define TMessageM2M_REDIRECT_FIELDS(POS, NAMED)                              \
    NAMED(SrvPort,       MPT_INT,        9010)                               \
    NAMED(SrvHost,       MPT_STRING,     "10.0.0.1")                         \
    NAMED(SrvMode,       MPT_INT,        1)                                  \
    NAMED(SrvVersion,    MPT_STRING,     "22082025")                         \
    NAMED(Cookie,        MPT_STRING,     M2MMessageGenerics::DEFAULT_COOKIE) \
    NAMED(SrvTunPort,    MPT_INT,        443)

ORV_MESSAGE_CLASS(TMessageM2M_REDIRECT, 115, 0, true, TMessageM2M_REDIRECT_FIELDS)
