// The fields of the conference-level echo, shared by its request and its
// answer: the answer carries "Time", "vid" and "tid" of the request back.
#pragma once

#define TMessageM2M_ECHO_FIELDS(POS, NAMED) \
    POS(SrcId, 0, MPT_INT,    -1)           \
    POS(DstId, 1, MPT_INT,    -1)           \
    POS(Time,  2, MPT_STRING, "")           \
    NAMED(vid,    MPT_INT,    -1)           \
    NAMED(tid,    MPT_INT,    -1)
