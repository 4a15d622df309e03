// The message types that the engine handles: type id and handler, one row
// each.  Every other type is not managed, also when the library has a class
// for it.  The dispatcher builds the registered class of the type from the
// body and passes it to the handler as the class that the handler's
// parameter names, so a handler may take its own message class or the base
// class without changing its row.  Rows marked SEEK run only while the
// player-seek gate is open.
#pragma once

#define ORV_ENGINE_DISPATCH(ROW, SEEK)             \
    ROW(5, ReceivedWhiteboard)                     \
    ROW(6, ReceivedSms)                            \
    ROW(7, ReceivedBooking)                        \
    ROW(9, ReceivedLeave)                          \
    ROW(10, ReceivedOnline)                        \
    ROW(12, ReceivedQuit)                          \
    ROW(13, ReceivedELearnReq)                     \
    ROW(14, ReceivedELearnReply)                   \
    ROW(20, ReceivedScreen)                        \
    ROW(22, ReceivedWSize)                         \
    SEEK(23, ReceivedSync)                         \
    ROW(43, ReceivedAuthReply)                     \
    ROW(45, ReceivedConfigReply)                   \
    ROW(46, ReceivedEnter)                         \
    ROW(47, ReceivedSyncPPT)                       \
    ROW(48, ReceivedCursor)                        \
    ROW(49, ReceivedAdvSyncPPT)                    \
    ROW(55, ReceivedBookingList)                   \
    ROW(56, ReceivedConfTimeout)                   \
    ROW(65, ReceivedGWAnsCall)                     \
    ROW(66, ReceivedGWIncommingCall)               \
    ROW(72, ReceivedGWLink)                        \
    ROW(77, ReceivedRCReqReadAudioLvl)             \
    ROW(78, ReceivedRCAnsReadAudioLvl)             \
    ROW(79, ReceivedRCReqWriteAudioLvl)            \
    ROW(80, ReceivedRCAnsWriteAudioLvl)            \
    ROW(81, ReceivedRCReqReadLeakage)              \
    ROW(82, ReceivedRCAnsReadLeakage)              \
    ROW(83, ReceivedDelegateReq)                   \
    ROW(84, ReceivedDelegateAns)                   \
    ROW(85, ReceivedRemDelegate)                   \
    ROW(86, ReceivedRec)                           \
    ROW(87, ReceivedRecChain)                      \
    ROW(88, ReceivedEnterPasv)                     \
    ROW(89, ReceivedLeavePasv)                     \
    ROW(90, ReceivedSSSize)                        \
    ROW(91, ReceivedVideoLearning)                 \
    ROW(92, ReceivedVideoLearningAns)              \
    ROW(93, ReceivedDesktop2)                      \
    ROW(97, ReceivedSyncJPEG)                      \
    ROW(98, ReceivedVideoLearningJPEG)             \
    ROW(99, ReceivedRCReqReadMicStatus)            \
    ROW(100, ReceivedRCAnsReadMicStatus)           \
    ROW(101, ReceivedRCReqWriteMicStatus)          \
    ROW(102, ReceivedRCAnsWriteMicStatus)          \
    ROW(103, ReceivedEchoReq1)                     \
    ROW(104, ReceivedEchoReply1)                   \
    ROW(105, ReceivedInfoReq1)                     \
    ROW(107, ReceivedVerReq1)                      \
    ROW(109, ReceivedSetBitrateReq)                \
    ROW(111, ReceivedGenericReq)                   \
    ROW(112, ReceivedGenericReply)                 \
    ROW(115, ReceivedRedirect)                     \
    ROW(116, ReceivedTimetest)                     \
    ROW(119, ReceivedAddGwReply)                   \
    ROW(120, ReceivedRemGwTempl)                   \
    ROW(123, ReceivedSnapshotReq)                  \
    ROW(124, ReceivedSnapshotReply)                \
    ROW(125, ReceivedVideoPointer)                 \
    ROW(126, ReceivedFStorageConfig)               \
    ROW(129, ReceivedSms2)                         \
    ROW(131, ReceivedSoCoExReply)                  \
    ROW(135, ReceivedKeyExchange)                  \
    SEEK(138, ReceivedSync3)                       \
    ROW(141, ReceivedWatermark)
