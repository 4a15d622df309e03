// The positional fields of both chat messages.  The engine sends only the
// ids and the text; colour and font travel at their defaults unread.
#pragma once

#define TMessageM2M_CHAT_FIELDS(POS, NAMED)  \
    POS(SrcId,     0, MPT_INT,    -1)        \
    POS(DstId,     1, MPT_INT,    -1)        \
    POS(Text,      2, MPT_STRING, "")        \
    POS(Color,     3, MPT_INT,    -1)        \
    POS(FontSize,  4, MPT_INT,    -1)        \
    POS(FontStyle, 5, MPT_STRING, "")        \
    POS(FontName,  6, MPT_STRING, "")
