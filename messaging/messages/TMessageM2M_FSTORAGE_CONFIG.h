// Where the server's file-storage service is (type 126).  The client only
// receives it and hands the four settings to its host unchecked.
#pragma once

#include "field_table.h"
#include "m2m_message_type.h"

#define TMessageM2M_FSTORAGE_CONFIG_FIELDS(POS, NAMED)                                                       \
    POS(SrcId,                      0, MPT_INT,    -1)                                                       \
    POS(DstId,                      1, MPT_INT,    -1)                                                       \
    NAMED(Ext_fstorage_url_cmd,        MPT_STRING, M2MMessageFstorage::FSTORAGE_CONFIG_DEFAULT_URL_CMD)      \
    NAMED(Ext_fstorage_url_download,   MPT_STRING, M2MMessageFstorage::FSTORAGE_CONFIG_DEFAULT_URL_DOWNLOAD) \
    NAMED(Ext_fstorage_load_balancer,  MPT_STRING, M2MMessageFstorage::DEFAULT_ADDRESS)                      \
    NAMED(Ext_fstorage_signmode,       MPT_INT,    1)

ORV_MESSAGE_CLASS(TMessageM2M_FSTORAGE_CONFIG, 126, 2, true, TMessageM2M_FSTORAGE_CONFIG_FIELDS)
