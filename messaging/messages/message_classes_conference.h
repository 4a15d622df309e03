// The conference and session-control message classes: membership and
// presence, recording, floor booking, delegation, presentation state,
// information and version queries, generic exchanges, bit rate, session
// control and key exchange.  One row each, in order of type id;
// message_classes.h adds them to the registry.
#pragma once

#include "TMessageM2M_ADV_SYNC_PPT.h"
#include "TMessageM2M_BOOKING.h"
#include "TMessageM2M_BOOKINGLIST.h"
#include "TMessageM2M_CONFTIMEOUT.h"
#include "TMessageM2M_CURSOR.h"
#include "TMessageM2M_DELEGATE_ANS.h"
#include "TMessageM2M_DELEGATE_REQ.h"
#include "TMessageM2M_DESKTOP_2.h"
#include "TMessageM2M_DISCONCLIENT.h"
#include "TMessageM2M_ELEARN_REPLY.h"
#include "TMessageM2M_ELEARN_REQ.h"
#include "TMessageM2M_ENTER_4.h"
#include "TMessageM2M_ENTER_PASV.h"
#include "TMessageM2M_GENERIC_REPLY.h"
#include "TMessageM2M_GENERIC_REQ.h"
#include "TMessageM2M_INFO_REPLY_1.h"
#include "TMessageM2M_INFO_REQ_1.h"
#include "TMessageM2M_KEY_EXCHANGE.h"
#include "TMessageM2M_LEAVE.h"
#include "TMessageM2M_LEAVE_PASV.h"
#include "TMessageM2M_ONLINE.h"
#include "TMessageM2M_QUIT.h"
#include "TMessageM2M_REC.h"
#include "TMessageM2M_REC_CHAIN.h"
#include "TMessageM2M_REDIRECT.h"
#include "TMessageM2M_REM_DELEGATE.h"
#include "TMessageM2M_SETBITRATE_REQ.h"
#include "TMessageM2M_TIMETEST.h"
#include "TMessageM2M_VER_REPLY_1.h"
#include "TMessageM2M_VER_REQ_1.h"

// CLASS is a macro the user of the list supplies, and it is expanded once per row. The registry
// passes one that writes a table entry ending in its own comma, so the rows here carry no
// separator: the row of TMessageM2M_VER_REQ_1 becomes an entry with id 107, the class name as text
// and two factory pointers. That entry reads the class's type_id, so the class must be complete,
// which is why each row needs its include above. The registry sorts the entries itself, so row
// order does not affect lookup, but two rows with the same id stop the build.
#define ORV_CONFERENCE_MESSAGE_CLASSES(CLASS) \
    CLASS(TMessageM2M_BOOKING)                \
    CLASS(TMessageM2M_LEAVE)                  \
    CLASS(TMessageM2M_ONLINE)                 \
    CLASS(TMessageM2M_QUIT)                   \
    CLASS(TMessageM2M_ELEARN_REQ)             \
    CLASS(TMessageM2M_ELEARN_REPLY)           \
    CLASS(TMessageM2M_ENTER_4)                \
    CLASS(TMessageM2M_CURSOR)                 \
    CLASS(TMessageM2M_ADV_SYNC_PPT)           \
    CLASS(TMessageM2M_BOOKINGLIST)            \
    CLASS(TMessageM2M_CONFTIMEOUT)            \
    CLASS(TMessageM2M_DELEGATE_REQ)           \
    CLASS(TMessageM2M_DELEGATE_ANS)           \
    CLASS(TMessageM2M_REM_DELEGATE)           \
    CLASS(TMessageM2M_REC)                    \
    CLASS(TMessageM2M_REC_CHAIN)              \
    CLASS(TMessageM2M_ENTER_PASV)             \
    CLASS(TMessageM2M_LEAVE_PASV)             \
    CLASS(TMessageM2M_DESKTOP_2)              \
    CLASS(TMessageM2M_DISCONCLIENT)           \
    CLASS(TMessageM2M_INFO_REQ_1)             \
    CLASS(TMessageM2M_INFO_REPLY_1)           \
    CLASS(TMessageM2M_VER_REQ_1)              \
    CLASS(TMessageM2M_VER_REPLY_1)            \
    CLASS(TMessageM2M_SETBITRATE_REQ)         \
    CLASS(TMessageM2M_GENERIC_REQ)            \
    CLASS(TMessageM2M_GENERIC_REPLY)          \
    CLASS(TMessageM2M_REDIRECT)               \
    CLASS(TMessageM2M_TIMETEST)               \
    CLASS(TMessageM2M_KEY_EXCHANGE)
