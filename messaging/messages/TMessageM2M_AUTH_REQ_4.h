// The log-in request, the first message of a connection (type 42).  The
// client only builds and sends it.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

// The POS rows are identified by their number, so inserting or reordering one changes what the
// peer reads at that place. SourcePort is text although BasePort is an integer. Cookie2 at
// position 6 and the named Cookie are two separate fields. Unset values differ from row to row:
// JID and ForceChan use -1, Kind and OSVer use "-", and Token is empty. The IVCversion default is
// a literal repeated in the log-in reply's table, so editing one leaves the other as it was.
#define TMessageM2M_AUTH_REQ_4_FIELDS(POS, NAMED)    \
    POS(SourceIP,         0, MPT_STRING, "0.0.0.0")  \
    POS(SourcePort,       1, MPT_STRING, "0")        \
    POS(UserName,         2, MPT_STRING, "")         \
    POS(UserPassword,     3, MPT_STRING, "")         \
    POS(Role,             4, MPT_INT,    1)          \
    POS(Conference,       5, MPT_STRING, "--")       \
    POS(Cookie2,          6, MPT_STRING, "")         \
    POS(RecvIf,           7, MPT_STRING, "0.0.0.0")  \
    POS(Ver,              8, MPT_INT,    4)          \
    POS(Tunnel,           9, MPT_INT,    2)          \
    POS(BasePort,        10, MPT_INT,    60000)      \
    NAMED(pin,               MPT_STRING, "")         \
    NAMED(PresharedKey,      MPT_STRING, "")         \
    NAMED(IVCversion,        MPT_STRING, "22082025") \
    NAMED(Pckversion,        MPT_STRING, "-")        \
    NAMED(ClientType,        MPT_INT,    1)          \
    NAMED(FrcConType,        MPT_INT,    0)          \
    NAMED(FrcBand,           MPT_INT,    0)          \
    NAMED(lang,              MPT_INT,    0)          \
    NAMED(CLM,               MPT_INT,    0)          \
    NAMED(ILM,               MPT_INT,    0)          \
    NAMED(Kind,              MPT_STRING, "-")        \
    NAMED(JID,               MPT_INT,    -1)         \
    NAMED(Cookie,            MPT_STRING, "")         \
    NAMED(ByPass,            MPT_INT,    0)          \
    NAMED(GwType,            MPT_INT,    0)          \
    NAMED(OSVer,             MPT_STRING, "-")        \
    NAMED(KerbLenToken,      MPT_INT,    0)          \
    NAMED(QuickCall,         MPT_INT,    0)          \
    NAMED(ForceChan,         MPT_INT,    -1)         \
    NAMED(DeviceID,          MPT_STRING, "")         \
    NAMED(UseToken,          MPT_INT,    0)          \
    NAMED(Token,             MPT_STRING, "")         \
    NAMED(Capabilities,      MPT_STRING, "")         \
    NAMED(MDMRegistration,   MPT_STRING, "-")

// The 11 equals the number of POS rows, 0 to 10; the named rows are not counted in it.
ORV_MESSAGE_CLASS(TMessageM2M_AUTH_REQ_4, 42, 11, true, TMessageM2M_AUTH_REQ_4_FIELDS)
