// Every message class of the library, one row each.  Adding a class adds its
// files and one row here; the registry is built from this list.
//
// Registering a class does not make the engine handle its type: the
// engine's dispatch keeps its own table of the types it manages.
#pragma once

#include "TMessageM2M_AUTH_REPLY_4.h"
#include "TMessageM2M_AUTH_REQ_4.h"
#include "TMessageM2M_CHANGE_LANG.h"
#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_CONFIG_REQ_4.h"
#include "TMessageM2M_ECHO_REPLY_1.h"
#include "TMessageM2M_ECHO_REQ_1.h"
#include "TMessageM2M_FSTORAGE_CONFIG.h"
#include "message_classes_collaboration.h"
#include "message_classes_conference.h"

#define ORV_MESSAGE_CLASSES(CLASS)      \
    ORV_CONFERENCE_MESSAGE_CLASSES(CLASS) \
    ORV_COLLABORATION_MESSAGE_CLASSES(CLASS) \
    CLASS(TMessageM2M_AUTH_REQ_4)       \
    CLASS(TMessageM2M_AUTH_REPLY_4)     \
    CLASS(TMessageM2M_CONFIG_REQ_4)     \
    CLASS(TMessageM2M_CONFIG_REPLY_4)   \
    CLASS(TMessageM2M_ECHO_REQ_1)       \
    CLASS(TMessageM2M_ECHO_REPLY_1)     \
    CLASS(TMessageM2M_FSTORAGE_CONFIG)  \
    CLASS(TMessageM2M_CHANGE_LANG)
