// The conference client engine: settings, log-in identity, transport, the
// kept configuration reply, the conference model and the host's event sink.
//
// The engine starts no thread.  Its operations run on the caller's thread and
// the transport's events on its io thread; every notice to the host goes out
// synchronously through the sink.  Lock order: FConfigLock and
// FConferenceLock are never held together, and no host event is raised while
// either is held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conference_model.h"
#include "core_engine_events.h"
#include "engine_dispatch_table.h"
#include "talk.h"

class TM2MBaseMessage;
struct TTLSConfig;
class TMessageM2M_CONFTIMEOUT;
class TMessageM2M_ECHO_REPLY_1;
class TMessageM2M_ECHO_REQ_1;
class TMessageM2M_INFO_REQ_1;
class TMessageM2M_KEY_EXCHANGE;
class TMessageM2M_QUIT;
class TMessageM2M_REDIRECT;
class TMessageM2M_TIMETEST;
class TMessageM2M_VER_REQ_1;
class TM2MMessageSpecialized;
class TMessageM2M_AUTH_REPLY_4;
class TMessageM2M_BOOKING;
class TMessageM2M_BOOKINGLIST;
class TMessageM2M_CONFIG_REPLY_4;
class TMessageM2M_CURSOR;
class TMessageM2M_DELEGATE_ANS;
class TMessageM2M_DELEGATE_REQ;
class TMessageM2M_REM_DELEGATE;
class TMessageM2M_DESKTOP_2;
class TMessageM2M_ENTER_4;
class TMessageM2M_ENTER_PASV;
class TMessageM2M_FSTORAGE_CONFIG;
class TMessageM2M_GENERIC_REPLY;
class TMessageM2M_GENERIC_REQ;
class TMessageM2M_SETBITRATE_REQ;
class TMessageM2M_SOCOEX_REPLY;
class TMessageM2M_SOCOEX_REQ;
class TMessageM2M_LEAVE;
class TMessageM2M_LEAVE_PASV;
class TMessageM2M_ONLINE;
class TMessageM2M_SCREEN;
class TMessageM2M_SSSIZE;
class TMessageM2M_VIDEOPOINTER;
class TMessageM2M_WATERMARK;
class TMessageM2M_WSIZE;
// Synchronisation, recording support and the conference report.
class TMessageM2M_INFO_REPLY_1;
class TMessageM2M_REC;
class TMessageM2M_REC_CHAIN;
class TMessageM2M_SYNC;
class TMessageM2M_SYNC3;
class msg_m2m_sync_user;

// Chat, teaching material, gateways, remote audio and snapshots.
class TMessageM2M_ADV_SYNC_PPT;
class TMessageM2M_ADDGW_REPLY;
class TMessageM2M_ELEARN_REPLY;
class TMessageM2M_ELEARN_REQ;
class TMessageM2M_HGW_ANS_CALL;
class TMessageM2M_HGW_EVT_INCOMING_CALL;
class TMessageM2M_HGW_EVT_LINK;
class TMessageM2M_RC_ANS_READ_AUDIO_LVL;
class TMessageM2M_RC_ANS_READ_LEAKAGE;
class TMessageM2M_RC_ANS_READ_MIC_STATUS;
class TMessageM2M_RC_ANS_WRITE_AUDIO_LVL;
class TMessageM2M_RC_ANS_WRITE_MIC_STATUS;
class TMessageM2M_RC_REQ_READ_AUDIO_LVL;
class TMessageM2M_RC_REQ_READ_LEAKAGE;
class TMessageM2M_RC_REQ_READ_MIC_STATUS;
class TMessageM2M_RC_REQ_WRITE_AUDIO_LVL;
class TMessageM2M_RC_REQ_WRITE_MIC_STATUS;
class TMessageM2M_REM_GWTEMPL;
class TMessageM2M_SMS;
class TMessageM2M_SMS2;
class TMessageM2M_SNAPSHOT_REPLY;
class TMessageM2M_SNAPSHOT_REQ;
class TMessageM2M_SYNC_JPEG;
class TMessageM2M_SYNC_PPT_4;
class TMessageM2M_VIDEOLEARNING;
class TMessageM2M_VIDEOLEARNING_ANS;
class TMessageM2M_VIDEOLEARNING_JPEG;
class TMessageM2M_WHITEBOARD;

// The user-variable messages (types 133 and 134) have no wire form in this
// library; the engine names them only as the parameters of handlers that log
// them as not managed.
class TMessageM2M_USERVAR_REQ {};
class TMessageM2M_USERVAR_REPLY {};

// Application types of FAppType.
enum tvAppType : int {
    tvAppNone = 0,
    tvAppClient = 1,
    tvAppSpeaker = 2,
    tvAppPassClient = 3,
    tvAppPlayer = 4,
};

// Credentials of a log-in, copied by value.  Unnamed members keep the
// record's layout; the engine does not read them.
struct TLoginCredentials {
    std::string userName;
    std::string password;  // sent when token is empty
    std::string token;     // when set, sent with "UseToken" 1 in place of the password
    bool reserved0 = false;
    std::string mdmRegistration;
    std::string conference;
    std::string reserved1;
    std::string serverAddress;
    std::int32_t activePort = 0;
    std::int32_t serverPort = 0;
    std::int32_t webPort = 0;
    std::string cookie;  // sent only while a redirection is pending
    std::int32_t role = 0;
    std::int32_t reserved2 = 0;
    std::int32_t reserved3 = 0;
    std::int32_t reserved4 = 0;
    std::int32_t reserved5 = 0;
    std::int32_t ilm = 0;
    std::int32_t clm = 0;
    std::int32_t reserved6 = 0;
    std::int32_t jid = 0;
    bool reserved7 = false;
};

namespace orv::settings {
// The password of the engine's initial credentials ("InitialCode" unless the
// build or the host sets another).  A secret: never logged.
std::string DefaultPassword();
void SetDefaultPassword(const std::string& password);
}  // namespace orv::settings

class TCoreEngine {
public:
    // Log origin tags.
    static constexpr int kOriginEngine = 100;
    static constexpr int kOriginReceivedPacket = 107;
    static constexpr int kOriginTransport = 117;

    // Time-out of every outgoing packet, ms.
    static constexpr std::uint64_t kSendTimeoutMs = 30000;

    struct ExchangedKey {
        std::int32_t mki = 0;
        std::string mk;
        std::string ms;
        std::string mk_old;
        std::string ms_old;
        std::int32_t kd = 0;
    };

    TCoreEngine();
    TCoreEngine(const TCoreEngine&) = delete;
    TCoreEngine& operator=(const TCoreEngine&) = delete;

    // Frames `body` with `typeId` and hands it to the transport.  0 sent; -1
    // refused (player, no transport, a body the frame cannot carry, a caught
    // failure); any other value is the transport's refusal.
    virtual int SendBaseMessage(const std::string& body, int typeId);
    virtual ~TCoreEngine();

    // ---- Logging and host notices ----
    void LogMsg(const std::string& text) const;
    void LogMsg(const std::string& text, int level) const;
    void LogMsg(const std::string& text, int level, int originTag) const;
    void ShowMessageToUser(const std::string& text) const;
    void ShowMessageToUserInDialog(const std::string& text) const;
    void ShowError(const std::string& title, const std::string& text) const;
    void CriticalError(const std::string& text) const;

    // ---- Settings ----
    void SetLanguage(int index);
    void SetLogLevel(int level) { FLogLevel = level; }
    void SetSessPlayerSeek(bool seek) { FSessPlayerSeek = seek; }

    // ---- Received messages ----
    // A data packet of the transport; a frame that does not decode is logged.
    void ManageBaseMessage(const TwspRXPacket& packet);
    // A recorded frame; a frame that does not decode throws to the caller.
    void ManageSessPlayerMessage(const std::string& frameText);
    // The dispatcher; lets nothing through.
    void ManageReceivedMessage(const TM2MBaseMessage& frame);

    // ---- Log-in answers ----
    bool ReceivedAuthReply(const TMessageM2M_AUTH_REPLY_4& reply);
    bool ReceivedConfigReply(const TMessageM2M_CONFIG_REPLY_4& reply);

    // ---- Membership, delegation and watermark ----
    bool ReceivedEnter(const TMessageM2M_ENTER_4& list);
    bool ReceivedOnline(const TMessageM2M_ONLINE& message);
    bool ReceivedLeave(const TMessageM2M_LEAVE& message);
    // Passive participants: the speaker replaces an entry with the same id
    // and appends the new one; a leave removes the entries with the record's
    // id (when 0 or more) or its user name (when not empty), for every role.
    bool ReceivedEnterPasv(const TMessageM2M_ENTER_PASV& list);
    bool ReceivedLeavePasv(const TMessageM2M_LEAVE_PASV& message);
    bool ReceivedDelegateAns(const TMessageM2M_DELEGATE_ANS& answer);
    bool ReceivedDelegateReq(const TMessageM2M_DELEGATE_REQ& message);
    bool ReceivedRemDelegate(const TMessageM2M_REM_DELEGATE& message);
    // Hands delegable function 0..3 to `userId`, or takes it back from it.
    void SendDelegateMessage(int function, int userId);
    void SendDelegateAns(int requesterId, int mode, int function);
    bool ReceivedWatermark(const TMessageM2M_WATERMARK& message);
    // Moves participant `userId` onto active channel `channel`, or off its
    // active channel for 0; raises one host event per move.  Channels
    // outside 0..20 change nothing.
    void ConferenceOnline(int userId, int channel);
    // Ends every delegation that `userId` holds.
    void RemoveAllDelegatesFromUser(int userId);
    std::optional<orv::Participant> ParticipantOf(int userId) const;
    std::string ConferenceWatermark() const;
    // Asks that `userId` go on active channel `channel` (0: off the channel
    // `previousChannel` it held); the speaker's own model moves at once.
    void SendOnlineMessage(int srcId, int userId, int previousChannel, int channel);
    // Asks the server to take `userId`'s client off line.
    void SendOfflineMessage(int userId);

    // ---- Screen sharing, cursor and pointers ----
    // "Cmd" of a screen message.
    enum ScreenCommand : int {
        SCREEN_DEACTIVATED = 0,
        SCREEN_ACTIVATED = 1,
        SCREEN_POINTER_POWER_RECEIVED = 2,
        SCREEN_POINTER_POWER_LOST = 3,
    };
    // "Status" of a cursor and of a video-pointer message.
    enum CursorCommand : int { CURSOR_OFF = 0, CURSOR_ON = 1 };
    enum VideopointerCommand : int { VIDEOPOINTER_OFF = 0, VIDEOPOINTER_ON = 1 };
    bool ReceivedScreen(const TMessageM2M_SCREEN& message);
    bool ReceivedCursor(const TMessageM2M_CURSOR& message);
    bool ReceivedVideoPointer(const TMessageM2M_VIDEOPOINTER& message);
    bool ReceivedSSSize(const TMessageM2M_SSSIZE& message);
    bool ReceivedWSize(const TMessageM2M_WSIZE& message);
    bool ReceivedDesktop2(const TMessageM2M_DESKTOP_2& message);
    // Announces the own screen sharing to everybody; the model follows also
    // when the send is refused.
    void SendScreenStatus(ScreenCommand command);
    // Takes the mouse-pointer power back from its holder and gives it to
    // `userId` (-1: nobody; the holder itself: only taken back).  The model
    // follows also when a send is refused.
    void SendScreenMessage(int userId);
    void SendScreenSizeMessage();
    // The own shared-screen cursor (`channel` -1), or the own video pointer
    // over `channel`; the model changes only when the message went out.
    void SendCursorMessage(CursorCommand command, int channel);
    void SendVideoPointerMessage(VideopointerCommand command, int channel);

    // ---- Generic requests, bit rate, file storage, co-existence ----
    bool ReceivedSetBitrateReq(const TMessageM2M_SETBITRATE_REQ& message);
    bool ReceivedGenericReq(const TMessageM2M_GENERIC_REQ& message);
    bool ReceivedGenericReply(const TMessageM2M_GENERIC_REPLY& message);
    bool ReceivedFStorageConfig(const TMessageM2M_FSTORAGE_CONFIG& message);
    bool ReceivedSoCoExReply(const TMessageM2M_SOCOEX_REPLY& message);
    void SendGenericReq(int dstId, int tipo, const std::string& msg);
    void SendGenericReply(int dstId, int tipo, const std::string& msg);
    // Asks for the co-existence layouts of `users`, in order.
    void SendSoCoExReqMessage(const std::vector<orv::SoCoExUser>& users);
    // Types the engine does not manage; the dispatcher never calls these,
    // which only log.
    bool ReceivedSoCoExReq(const TMessageM2M_SOCOEX_REQ& message);
    bool ReceivedUserVarReq(const TMessageM2M_USERVAR_REQ& message);
    bool ReceivedUserVarReply(const TMessageM2M_USERVAR_REPLY& message);

    // ---- Floor booking (ids in booking order; positions from 0) ----
    enum BookingActivity : int { BOOKING_INSERT = 0, BOOKING_DELETE = 1, BOOKING_RESET = 2 };
    int InsertBookedUser(int userId);
    int DeleteBookedUser(int userId);
    bool BookedUserExists(int userId, int& order) const;
    int GetBookedUserOrder(int userId) const;
    void ResetBookingList();
    std::string BookingToString() const;
    // Applies one change and reports the whole list to the host.
    void RefreshBooking(int userId, BookingActivity activity);
    void SendBookingMessage(int status);
    void SendBookingResetMessage();
    void SendBookingToAll();
    bool ReceivedBooking(const TMessageM2M_BOOKING& message);
    bool ReceivedBookingList(const TMessageM2M_BOOKINGLIST& message);

    // ---- Transport binding and connection state (engine_connection.cpp) ----
    // Replaces the transport by a new one for `config` (plain TCP when null)
    // and binds its events; a failure goes to OnCriticalError and leaves
    // FTalk empty.
    void TalkInitialize(TTLSConfig* config);
    void CleanTalk();
    // An empty folder switches TLS off, any other text on.
    void set_CertificatesPath(const std::string& path);
    void UpdateServer(const std::string& server, int port);
    // False for an empty server (nothing changes) or a negative port (the
    // address is taken all the same).
    bool UpdateTalkInfo(const std::string& server, int port);
    void OnTalkHandle(void* sender, TwspChan* channel, int elapsed, TwspCommHand outcome);
    void OnTalkPacket(const TwspRXPacket& packet);
    void OnTalkConnect(void* sender, const std::string& address, int port, int id);
    void OnTalkDisconnect(void* sender, const std::string& address, int port, int id);
    void OnTalkError(void* sender, int code, const std::string& address, int port);
    void OnTalkSSLError(void* sender, int code, const std::string& text, const std::string& address, int port);
    void OnTalkPingFailed(void* sender, const std::string& address, int port, int id);
    void OnTalkLog(void* sender, const std::string& text, int level);
    // After a connection ended: the log-in to a redirect's server, or else a
    // reset conference model; the redirect's cookie serves one log-in only.
    void OnTalkCleanupBeforeEnd();
    // The reason and user-text key of a network error code (an errno value)
    // in connection state `status`.
    struct NetworkErrorReason {
        ConnectionError reason;
        const char* textKey;  // null: no text for the user
    };
    static NetworkErrorReason ReasonOfNetworkError(ConnectionStatus status, int code, bool throughProxy);

    // ---- Log-in request (login_request.cpp) ----
    // Sets up the transport and sends the log-in request; false when the
    // log-in stopped before the request was handed to the send path.
    bool SendAuthReqMessage(TLoginCredentials credentials);

    // ---- Session control (session_control.cpp) ----
    void SendPingMessage(int userId);
    void SendChangeLangMessage(int lang);
    // Leaves the server: the connection is closed and the end reported to
    // the host as the user's own (reason 0, no text).
    void SendQuitMessage();
    bool ReceivedEchoReq1(const TMessageM2M_ECHO_REQ_1& request);
    bool ReceivedInfoReq1(const TMessageM2M_INFO_REQ_1& request);
    bool ReceivedVerReq1(const TMessageM2M_VER_REQ_1& request);
    bool ReceivedConfTimeout(const TMessageM2M_CONFTIMEOUT& message);
    // A redirect whose body names no server ("SrvHost" missing or empty) is
    // ignored.
    bool ReceivedRedirect(const TMessageM2M_REDIRECT& message, const std::string& body);
    bool ReceivedKeyExchange(const TMessageM2M_KEY_EXCHANGE& message);
    bool ReceivedQuit(const TMessageM2M_QUIT& message);
    bool ReceivedEchoReply1(const TMessageM2M_ECHO_REPLY_1& message);
    bool ReceivedTimetest(const TMessageM2M_TIMETEST& message);
    // The five lines of the version answer.
    std::string VersionText() const;

    // ---- Conference synchronisation (recordings) ----
    // One user element per participant, in ascending channel.
    std::vector<msg_m2m_sync_user> GetSyncUserVector() const;
    // Hand the host's recorder a synchronisation message of the whole
    // participant list; "H" is `flag`, "W" the whiteboard state.
    void CreateSyncMessage(bool flag);
    void CreateSync3Message(bool flag);
    // Replaces the participant list with `users` (known participants keep
    // their other fields) and sets the whiteboard and screen-sharing flags.
    void ConferenceSync(int w, int h, const std::vector<msg_m2m_sync_user>& users);
    bool ReceivedSync(const TMessageM2M_SYNC& message);
    bool ReceivedSync3(const TMessageM2M_SYNC3& message);

    // ---- Recording support ----
    // The host's recorder: 0 stopped, 1 started ("RecStatus" of the
    // recorder-state message; other values travel as they are).
    enum RecState : int { REC_STOPPED = 0, REC_STARTED = 1 };
    // Recorders the model keeps at most; ids past it are dropped.
    static constexpr std::size_t kMaxRecorders = 5000;
    // Participant elements per rebuilt participant list.
    static constexpr std::size_t kLostEnterElements = 40;
    void SendSessRecorderStatusMessage(RecState state);
    // Hands the host's recorder the messages that describe the conference
    // as it is: log-in answer, configuration, participants, presence, screen
    // sharing and watermark.  Nothing goes to the server.
    void CreateLostMessages();
    void LostMessageAuthReply();
    void LostMessageConfReply();
    void LostMessageEnter();
    void LostMessageOnline();
    void LostMessageScreen();
    void LostMessageWatermark();
    bool ReceivedRec(const TMessageM2M_REC& message);
    bool ReceivedRecChain(const TMessageM2M_REC_CHAIN& message);

    // ---- Conference report ----
    // The conference as this client sees it, in one line ending in a blank.
    std::string GetInfo() const;
    // Sets "SrcId" to the own id and "Info" to the report, cut so that the
    // answer's body stays within one frame (65,535 bytes): the passive ids
    // are shortened first, then the ids by channel, each at a blank; the
    // other pieces stay whole.  Set the answer's other fields first.
    void FillInfoReply(TMessageM2M_INFO_REPLY_1& reply) const;

    // ---- Chat ----
    // One chat message to each id, in order.
    void SendSmsMessage(const std::string& text, std::vector<int> ids);
    // The first `count` ids; a null `ids` sends nothing.
    void SendSmsMessage(const std::string& text, const int* ids, int count);
    bool ReceivedSms(const TMessageM2M_SMS& message);
    bool ReceivedSms2(const TMessageM2M_SMS2& message);

    // ---- Whiteboard, slides, e-learning and documents of JPEG pages ----
    void SendVideoLearnJpegAnsMessage(int answer);
    bool ReceivedWhiteboard(const TMessageM2M_WHITEBOARD& message);
    bool ReceivedSyncPPT(const TMessageM2M_SYNC_PPT_4& message);
    bool ReceivedAdvSyncPPT(const TMessageM2M_ADV_SYNC_PPT& message);
    bool ReceivedVideoLearning(const TMessageM2M_VIDEOLEARNING& message);
    bool ReceivedVideoLearningJPEG(const TMessageM2M_VIDEOLEARNING_JPEG& message);
    bool ReceivedSyncJPEG(const TMessageM2M_SYNC_JPEG& message);
    bool ReceivedVideoLearningAns(const TMessageM2M_VIDEOLEARNING_ANS& message);
    bool ReceivedELearnReq(const TMessageM2M_ELEARN_REQ& message);
    bool ReceivedELearnReply(const TMessageM2M_ELEARN_REPLY& message);

    // ---- H.323 gateways ----
    // Codes of the server's gateway protocol, passed through unchanged.
    // H323GWType indexes FGW_TYPE_str; channel mode 2 takes the mixer's
    // first channel from the first of the two first-channel arguments.
    using H323GWChannelMode = int;
    using H323GWCmdCallState = int;
    using H323GWAcceptIncomingCallState = int;
    using H323GWType = int;
    using H323GWCallType = int;
    // An empty call string leaves the deployment's default gateway address.
    void SendAddGwReqMessage(H323GWType type, int baud, const std::string& gwName, const std::string& pfxName,
                             const std::string& callString);
    void SendAddGwAdvReqMessage(H323GWType type, H323GWCallType callType, int baud, const std::string& gwName,
                                const std::string& pfxName, const std::string& callString);
    void SendReqGwTemplMessage();
    void SendGWCallMessage(H323GWCmdCallState state, int destId, const std::string& connection);
    void SendGWAcceptIncomingCallMessage(H323GWAcceptIncomingCallState state, int gid);
    void SendH323MixerMessage(H323GWChannelMode mode, int firstChannelMode2, int firstChannel, int second, int third,
                              int fourth, bool allAudio);
    bool ReceivedGWIncommingCall(const TMessageM2M_HGW_EVT_INCOMING_CALL& message);
    bool ReceivedGWAnsCall(const TMessageM2M_HGW_ANS_CALL& message);
    bool ReceivedGWLink(const TMessageM2M_HGW_EVT_LINK& message);
    bool ReceivedRemGwTempl(const TMessageM2M_REM_GWTEMPL& message);
    bool ReceivedAddGwReply(const TMessageM2M_ADDGW_REPLY& message);

    // ---- Remote audio control (the speaker's client asks, the others answer) ----
    enum RacCommand : int {
        RAC_READ_REQ = 0,
        RAC_WRITE_REQ = 1,
        RAC_LEVELS_ANS = 2,
        RAC_MIC_ANS = 3,
    };
    // Only on the speaker's client, and only for the two requests.
    void SendRACMessage(int command, int participant, int speakerLevel, int micLevel, bool micOn);
    void SendRCAnsReadAudioLvlMessage(int requester, int speakerLevel, int micLevel);
    void SendRCAnsWriteAudioLvlMessage(int requester, int speakerLevel, int micLevel);
    void SendRCAnsReadMicStatusMessage(int requester, int micState);
    // A requester of -1 stands for the conference's speaker.
    void SendRCAnsWriteMicStatusMessage(int requester, int micState);
    bool ReceivedRCReqReadAudioLvl(const TMessageM2M_RC_REQ_READ_AUDIO_LVL& message);
    bool ReceivedRCReqReadMicStatus(const TMessageM2M_RC_REQ_READ_MIC_STATUS& message);
    bool ReceivedRCReqWriteAudioLvl(const TMessageM2M_RC_REQ_WRITE_AUDIO_LVL& message);
    bool ReceivedRCReqWriteMicStatus(const TMessageM2M_RC_REQ_WRITE_MIC_STATUS& message);
    bool ReceivedRCAnsReadAudioLvl(const TMessageM2M_RC_ANS_READ_AUDIO_LVL& message);
    bool ReceivedRCAnsWriteAudioLvl(const TMessageM2M_RC_ANS_WRITE_AUDIO_LVL& message);
    bool ReceivedRCAnsReadMicStatus(const TMessageM2M_RC_ANS_READ_MIC_STATUS& message);
    bool ReceivedRCAnsWriteMicStatus(const TMessageM2M_RC_ANS_WRITE_MIC_STATUS& message);
    bool ReceivedRCReqReadLeakage(const TMessageM2M_RC_REQ_READ_LEAKAGE& message);
    bool ReceivedRCAnsReadLeakage(const TMessageM2M_RC_ANS_READ_LEAKAGE& message);

    // ---- Snapshots ----
    // Image bytes per reply, before Base64.
    static constexpr std::size_t kSnapshotPieceSize = 40960;
    void SendSnapShotReqMessage(int participant);
    // The image in pieces, in order; an empty image sends nothing.
    void SendSnapshotReplyMessage(std::string image, int requester);
    bool ReceivedSnapshotReq(const TMessageM2M_SNAPSHOT_REQ& message);
    bool ReceivedSnapshotReply(const TMessageM2M_SNAPSHOT_REPLY& message);

    // ---- Texts for the media engine ----
    // The media configuration text of the kept configuration reply: items
    // "key=value" joined by "?"; empty before the first reply.  Throws a
    // standard exception when a field cannot be read.
    std::string mediaConfigString(int sourceTagLow, int sourceTagHigh, int connectionMode) const;
    // Names and watermarks of the participants on a media channel, the
    // screen-share owner and the conference watermark, as "key=value" items.
    std::string participantConfigString() const;

    // ---- Conference model ----
    std::vector<orv::Participant> participants() const;
    int get_DelegateScreenShare() const;
    void ResetConference();
    // Nothing before the first configuration reply; the exchanged key's
    // values replace the reply's.
    std::optional<orv::ServerConfig> serverConfig() const;
    std::optional<orv::Participant> participantOnChannel(int channel) const;
    // A copy of the whole model while in a conference.
    std::optional<orv::Conference> conference() const;
    int get_DelegateMousePointer() const;
    int get_DelegateTakeDesktopControl() const;
    bool IsO2M() const;
    bool IsO2W() const;
    bool IsInterruptor() const;
    bool CanRecordSession() const;
    bool IsOAS(int userId) const;
    bool IsMenuFixed() const;

    // ---- Members (the host sets FEvents, FTalkMode, FUseProxy, FSelectorByte
    // and FTalkImpl before log-in) ----
    int FLanguage = 0;
    int FLogLevel = 2;
    std::string FLocalAddress;
    std::string FPckVersion = "20100108";
    std::string FBuild = "1.0";
    std::string FBuildDate = "20100108";
    std::string FOSVersion;
    int FClientType = 46;
    std::string FKind = "NX";
    std::string FDeviceID;
    TLoginCredentials FCredentials;
    int FTalkMode = 0;
    bool FUseTLS = true;
    std::uint8_t FSelectorByte = 0;
    bool FUseProxy = false;
    // Cleared by the old transport's thread after the re-login that a
    // redirect starts, while the new transport's thread may read it.
    std::atomic<bool> FRedirecting{false};
    std::unique_ptr<ITalk> FTalk;
    int FTalkImpl = -1;
    std::string FServerAddress;
    int FServerPort = 0;
    TwspChanIPinfo FTalkInfo;
    std::string FCertificatesPath;
    int FAppType = tvAppNone;
    int FUserId = -1;
    int FUserRId = -1;
    int FUserId32 = -1;
    int FPermission = 0;
    std::string FUserName;
    std::string FIVCVersion;
    // The stored configuration reply, its key fields ("mk_old", "ms_old",
    // "mk", "ms") deciphered; a field that does not decipher is empty.
    std::unique_ptr<TMessageM2M_CONFIG_REPLY_4> FConfigReply;
    // The reply's key fields travel enciphered under the CM password: read
    // as received (decipher) or made so again (encipher), in place.
    static void CipherConfigKeys(TMessageM2M_CONFIG_REPLY_4& reply, bool decipher);
    std::optional<ExchangedKey> FExchangedKey;
    mutable std::mutex FConfigLock;
    orv::Conference FConference;
    mutable std::mutex FConferenceLock;
    bool FSessPlayerSeek = false;
    TCoreEngineEvents* FEvents = nullptr;
    std::atomic<std::int32_t> FConnectionStatus{NotConnected};
    // Read by host threads while the transport's thread writes it.
    std::atomic<std::int32_t> FConnectionError{DISCONNECTING_BY_USER};

    // The HTTP proxy of FUseProxy, assigned by the host like it and handed
    // to the transport at log-in.  FProxyPwd is a secret: never logged, and
    // wiped once a connection has ended without a redirect to follow.
    std::string FProxyAddr;
    int FProxyPort = 3128;
    std::string FProxyUser;
    std::string FProxyPwd;
    // Builds the transport; empty: TalkFactory::Create.  A host or test that
    // brings its own transport sets it before log-in.
    using TalkCreator = std::function<std::unique_ptr<ITalk>(TalkImpl, TTLSConfig*,
                                                             const std::function<void(const std::string&)>&)>;
    TalkCreator FTalkCreator;

    // Feature members that the core reads or writes.
    // Written by the dispatch thread and read by host threads.
    std::atomic<int> FScreenSharerId{-1};
    std::string FConferenceWatermark;  // under FConferenceLock
    std::atomic<bool> FInConference{false};
    std::atomic<int> FUserChannel{-1};
    // Participant each delegable function is to go to once its holder gave
    // it up; under FConferenceLock.
    std::array<int, 4> FPendingDelegate{-1, -1, -1, -1};
    // Bit n: the host supports delegable function n.
    std::atomic<int> FSupportedDelegates{0};
    // A document of JPEG pages is open on the host (a presentation, a
    // lesson).  Only the dispatch thread reads and writes them; a conference
    // reset leaves them.
    bool FJpegSyncOpen = false;
    bool FJpegLearningOpen = false;

private:
    // Connection state: the reports around a transition, and the transition.
    void ReportState(const char* when) const;
    void MoveConnection(ConnectionStatus status, std::int32_t reason);
    // The copy of a frame that the host's recorder receives: a log-in
    // request with its password and token blanked, any other frame as is.
    static std::string HostCopyOfSent(const std::string& body, int typeId);
    bool BookingDisabled() const;
    void SendBookingList(int cmd);
    // Sends a screen message from the own id.
    void SendScreen(int dstId, int cmd);
    template <class Message>
    void SendGeneric(const char* className, const char* sender, int dstId, int tipo, const std::string& msg);
    void SendDelegateReq(int dstId, int funz, int mode);
    // Recording support: adds `ids` to the recorders as far as the bound
    // allows; the number of ids dropped.
    std::size_t AddRecorders(const std::vector<int>& ids);
};
