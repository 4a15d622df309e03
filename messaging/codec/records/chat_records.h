// The texts of the agent chat that the host exchanges with the chat service
// outside the conference: a notification, a chat message, a synchronisation
// state, a department and a device token.  The engine does not send or
// receive them; it only converts them to and from the chat model (the
// engine's chat conversions), so they are records without a message type.
// Each is a "$"-separated list of positional fields of the standard set.
#pragma once

#include "field_table.h"

// What a chat notification carries: the message, its sender and addressee,
// and its delivery state.
#define TMessageCOND_CHAT_NOTIFY_FIELDS(POS, NAMED) \
    POS(MsgId,      0, MPT_INT,    -1)              \
    POS(MsgKind,    1, MPT_INT,    -1)              \
    POS(SrcDbId,    2, MPT_INT,    -1)              \
    POS(DstDbId,    3, MPT_INT,    -1)              \
    POS(Flags,      4, MPT_INT,    0)               \
    POS(SrcUser,    5, MPT_STRING, "")              \
    POS(DstUser,    6, MPT_STRING, "")              \
    POS(SentAt,     7, MPT_STRING, "")              \
    POS(ReadAt,     8, MPT_STRING, "")              \
    POS(GroupId,    9, MPT_INT,    -1)              \
    POS(Unread,    10, MPT_INT,    0)               \
    POS(SrcName,   11, MPT_STRING, "")              \
    POS(DstName,   12, MPT_STRING, "")              \
    POS(Uuid,      13, MPT_STRING, "")              \
    POS(Note,      14, MPT_STRING, "")

// A chat message: the fields of a notification, then the message's own.
// Kinds 20 to 28 are events whose text lists the members concerned.
#define TMessageCOND_CHAT_FIELDS(POS, NAMED)            \
    TMessageCOND_CHAT_NOTIFY_FIELDS(POS, NAMED)         \
    POS(Type,        15, MPT_INT,      0)               \
    POS(Text,        16, MPT_STRING,   "")              \
    POS(Edited,      17, MPT_BOOL,     false)           \
    POS(Latitude,    18, MPT_STRING,   "0.0")           \
    POS(Longitude,   19, MPT_STRING,   "0.0")           \
    POS(Altitude,    20, MPT_STRING,   "0.0")           \
    POS(FileName,    21, MPT_STRING,   "")              \
    POS(FileUrl,     22, MPT_STRING,   "")              \
    POS(FileMime,    23, MPT_STRING,   "")              \
    POS(Thumbnail,   24, MPT_STRING,   "")              \
    POS(Reserved,    25, MPT_INT,      0)               \
    POS(ReplyTo,     26, MPT_STRING,   "")              \
    POS(FileSize,    27, MPT_INT64,    0)               \
    POS(ForwardedBy, 28, MPT_STRING,   "")              \
    POS(Reactions,   29, MPT_STRING,   "")              \
    POS(Priority,    30, MPT_INT,      0)               \
    POS(Mentions,    31, MPT_INT_LIST, ",", {})         \
    POS(ExpiresIn,   32, MPT_INT,      -1)              \
    POS(Reserved2,   33, MPT_INT,      0)               \
    POS(Pinned,      34, MPT_BOOL,     false)

// How far a conversation has been synchronised.
#define msg_cond_chat_sync_FIELDS(POS, NAMED) \
    POS(SyncId,   0, MPT_INT,    -1)          \
    POS(Kind,     1, MPT_INT,    0)           \
    POS(Count,    2, MPT_INT,    0)           \
    POS(Peer,     3, MPT_STRING, "")          \
    POS(FromTime, 4, MPT_INT64,  0)           \
    POS(ToTime,   5, MPT_INT64,  0)           \
    POS(Stamp,    6, MPT_INT64,  0)           \
    POS(State,    7, MPT_INT,    0)

// A department of the user directory.
#define msg_department_FIELDS(POS, NAMED) \
    POS(DepId,     0, MPT_INT,    -1)     \
    POS(DepName,   1, MPT_STRING, "")     \
    POS(ParentId,  2, MPT_INT,    -1)     \
    POS(CompanyId, 3, MPT_INT,    -1)     \
    POS(Order,     4, MPT_INT,    0)      \
    POS(Code,      5, MPT_STRING, "")

// A device registered for chat notifications.
#define msg_device_token_FIELDS(POS, NAMED) \
    POS(DbId,       0, MPT_INT,    -1)      \
    POS(Token,      1, MPT_STRING, "")      \
    POS(Platform,   2, MPT_INT,    0)       \
    POS(Registered, 3, MPT_INT64,  0)       \
    POS(Kind,       4, MPT_INT,    0)       \
    POS(App,        5, MPT_STRING, "")      \
    POS(Device,     6, MPT_STRING, "")      \
    POS(Version,    7, MPT_STRING, "")      \
    POS(LastSeen,   8, MPT_INT64,  0)       \
    POS(Expires,    9, MPT_INT64,  0)       \
    POS(State,     10, MPT_INT,    0)

ORV_RECORD_CLASS(TMessageCOND_CHAT_NOTIFY, ::orv::fields::standard_shape(15, false), std::string(),
                 TMessageCOND_CHAT_NOTIFY_FIELDS)
ORV_RECORD_CLASS(TMessageCOND_CHAT, ::orv::fields::standard_shape(35, false), std::string(),
                 TMessageCOND_CHAT_FIELDS)
ORV_RECORD_CLASS(msg_cond_chat_sync, ::orv::fields::standard_shape(8, false), std::string(),
                 msg_cond_chat_sync_FIELDS)
ORV_RECORD_CLASS(msg_department, ::orv::fields::standard_shape(6, false), std::string(), msg_department_FIELDS)
ORV_RECORD_CLASS(msg_device_token, ::orv::fields::standard_shape(11, false), std::string(),
                 msg_device_token_FIELDS)
