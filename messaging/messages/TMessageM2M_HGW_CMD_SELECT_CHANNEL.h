// What an H.323 gateway's mixer takes from the conference (type 68, named
// MSGT_M2M_HGW_CMD_COMMAND_SELECT_CHANNEL): a channel mode, up to four
// channels and an all-audio flag.  The body is the named part alone.
#pragma once

#include "field_table.h"

#define TMessageM2M_HGW_CMD_SELECT_CHANNEL_FIELDS(POS, NAMED) \
    NAMED(Mode,           MPT_INT,    0)                      \
    NAMED(C1,             MPT_INT,    -1)                     \
    NAMED(C2,             MPT_INT,    -1)                     \
    NAMED(C3,             MPT_INT,    -1)                     \
    NAMED(C4,             MPT_INT,    -1)                     \
    NAMED(UserID,         MPT_INT,    -1)                     \
    NAMED(DestID,         MPT_INT,    -1)                     \
    NAMED(AllAudio,       MPT_INT,    1)

ORV_MESSAGE_CLASS(TMessageM2M_HGW_CMD_SELECT_CHANNEL, 68, 0, true, TMessageM2M_HGW_CMD_SELECT_CHANNEL_FIELDS)
