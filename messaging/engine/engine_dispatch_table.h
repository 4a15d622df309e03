// The message types that the engine handles: message class and handler, one
// row each; the type id is the class's own.  Every other type is not
// managed, also when the library has a class for it.  The dispatcher builds
// the row's class from the body and passes it to the handler, whose
// parameter names that class or one of its bases.  Rows marked SEEK run only
// while the player-seek gate is open.
#pragma once

// Expands to one ROW or SEEK call per message class, so the code that uses the list decides what a
// row becomes, such as a declaration or a case label. Rows have no separator between them: the
// macros passed in must bring their own semicolon or comma. The two SEEK rows are TMessageM2M_SYNC
// and TMessageM2M_SYNC3; a user that does not need the gate can pass one macro for both
// parameters. Each row but the last ends in a backslash, and a // comment inside the list would
// swallow the rows after it, because lines are joined before comments are removed.
#define ORV_ENGINE_DISPATCH(ROW, SEEK)                                \
    ROW(TMessageM2M_WHITEBOARD, ReceivedWhiteboard)                   \
    ROW(TMessageM2M_SMS, ReceivedSms)                                 \
    ROW(TMessageM2M_BOOKING, ReceivedBooking)                         \
    ROW(TMessageM2M_LEAVE, ReceivedLeave)                             \
    ROW(TMessageM2M_ONLINE, ReceivedOnline)                           \
    ROW(TMessageM2M_QUIT, ReceivedQuit)                               \
    ROW(TMessageM2M_ELEARN_REQ, ReceivedELearnReq)                    \
    ROW(TMessageM2M_ELEARN_REPLY, ReceivedELearnReply)                \
    ROW(TMessageM2M_SCREEN, ReceivedScreen)                           \
    ROW(TMessageM2M_WSIZE, ReceivedWSize)                             \
    SEEK(TMessageM2M_SYNC, ReceivedSync)                              \
    ROW(TMessageM2M_AUTH_REPLY_4, ReceivedAuthReply)                  \
    ROW(TMessageM2M_CONFIG_REPLY_4, ReceivedConfigReply)              \
    ROW(TMessageM2M_ENTER_4, ReceivedEnter)                           \
    ROW(TMessageM2M_SYNC_PPT_4, ReceivedSyncPPT)                      \
    ROW(TMessageM2M_CURSOR, ReceivedCursor)                           \
    ROW(TMessageM2M_ADV_SYNC_PPT, ReceivedAdvSyncPPT)                 \
    ROW(TMessageM2M_BOOKINGLIST, ReceivedBookingList)                 \
    ROW(TMessageM2M_CONFTIMEOUT, ReceivedConfTimeout)                 \
    ROW(TMessageM2M_HGW_ANS_CALL, ReceivedGWAnsCall)                  \
    ROW(TMessageM2M_HGW_EVT_INCOMING_CALL, ReceivedGWIncommingCall)   \
    ROW(TMessageM2M_HGW_EVT_LINK, ReceivedGWLink)                     \
    ROW(TMessageM2M_RC_REQ_READ_AUDIO_LVL, ReceivedRCReqReadAudioLvl) \
    ROW(TMessageM2M_RC_ANS_READ_AUDIO_LVL, ReceivedRCAnsReadAudioLvl) \
    ROW(TMessageM2M_RC_REQ_WRITE_AUDIO_LVL, ReceivedRCReqWriteAudioLvl)\
    ROW(TMessageM2M_RC_ANS_WRITE_AUDIO_LVL, ReceivedRCAnsWriteAudioLvl)\
    ROW(TMessageM2M_RC_REQ_READ_LEAKAGE, ReceivedRCReqReadLeakage)    \
    ROW(TMessageM2M_RC_ANS_READ_LEAKAGE, ReceivedRCAnsReadLeakage)    \
    ROW(TMessageM2M_DELEGATE_REQ, ReceivedDelegateReq)                \
    ROW(TMessageM2M_DELEGATE_ANS, ReceivedDelegateAns)                \
    ROW(TMessageM2M_REM_DELEGATE, ReceivedRemDelegate)                \
    ROW(TMessageM2M_REC, ReceivedRec)                                 \
    ROW(TMessageM2M_REC_CHAIN, ReceivedRecChain)                      \
    ROW(TMessageM2M_ENTER_PASV, ReceivedEnterPasv)                    \
    ROW(TMessageM2M_LEAVE_PASV, ReceivedLeavePasv)                    \
    ROW(TMessageM2M_SSSIZE, ReceivedSSSize)                           \
    ROW(TMessageM2M_VIDEOLEARNING, ReceivedVideoLearning)             \
    ROW(TMessageM2M_VIDEOLEARNING_ANS, ReceivedVideoLearningAns)      \
    ROW(TMessageM2M_DESKTOP_2, ReceivedDesktop2)                      \
    ROW(TMessageM2M_SYNC_JPEG, ReceivedSyncJPEG)                      \
    ROW(TMessageM2M_VIDEOLEARNING_JPEG, ReceivedVideoLearningJPEG)    \
    ROW(TMessageM2M_RC_REQ_READ_MIC_STATUS, ReceivedRCReqReadMicStatus)\
    ROW(TMessageM2M_RC_ANS_READ_MIC_STATUS, ReceivedRCAnsReadMicStatus)\
    ROW(TMessageM2M_RC_REQ_WRITE_MIC_STATUS, ReceivedRCReqWriteMicStatus)\
    ROW(TMessageM2M_RC_ANS_WRITE_MIC_STATUS, ReceivedRCAnsWriteMicStatus)\
    ROW(TMessageM2M_ECHO_REQ_1, ReceivedEchoReq1)                     \
    ROW(TMessageM2M_ECHO_REPLY_1, ReceivedEchoReply1)                 \
    ROW(TMessageM2M_INFO_REQ_1, ReceivedInfoReq1)                     \
    ROW(TMessageM2M_VER_REQ_1, ReceivedVerReq1)                       \
    ROW(TMessageM2M_SETBITRATE_REQ, ReceivedSetBitrateReq)            \
    ROW(TMessageM2M_GENERIC_REQ, ReceivedGenericReq)                  \
    ROW(TMessageM2M_GENERIC_REPLY, ReceivedGenericReply)              \
    ROW(TMessageM2M_REDIRECT, ReceivedRedirect)                       \
    ROW(TMessageM2M_TIMETEST, ReceivedTimetest)                       \
    ROW(TMessageM2M_ADDGW_REPLY, ReceivedAddGwReply)                  \
    ROW(TMessageM2M_REM_GWTEMPL, ReceivedRemGwTempl)                  \
    ROW(TMessageM2M_SNAPSHOT_REQ, ReceivedSnapshotReq)                \
    ROW(TMessageM2M_SNAPSHOT_REPLY, ReceivedSnapshotReply)            \
    ROW(TMessageM2M_VIDEOPOINTER, ReceivedVideoPointer)               \
    ROW(TMessageM2M_FSTORAGE_CONFIG, ReceivedFStorageConfig)          \
    ROW(TMessageM2M_SMS2, ReceivedSms2)                               \
    ROW(TMessageM2M_SOCOEX_REPLY, ReceivedSoCoExReply)                \
    ROW(TMessageM2M_KEY_EXCHANGE, ReceivedKeyExchange)                \
    SEEK(TMessageM2M_SYNC3, ReceivedSync3)                            \
    ROW(TMessageM2M_WATERMARK, ReceivedWatermark)
