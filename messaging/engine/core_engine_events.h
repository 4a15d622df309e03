// The host's event interface of the conference engine and the connection
// codes it carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conference_model.h"

// Sets the vocabulary between engine and host: two dense numberings, one for the state of a
// connection and one for why it ends, and a table of callbacks. The engine changes its own state
// first and then calls the matching operation, so a configuration reply is stored before
// OnConfigReply runs. Unless the engine is a player, OnRawMessage carries frames both ways,
// received ones after their handler and sent ones once the transport took them. The Reserved
// operations have empty bodies and just hold their numbers; a host must implement the others,
// which are pure virtual.
enum ConnectionStatus : std::int32_t {
    // Zero, so a status that was zero-initialised reads as not connected.
    NotConnected = 0,
    // ReceivedConfigReply also stores this, after it drops a connection whose audio channel count
    // it doesn't support. The value therefore doesn't prove that a first attempt is under way.
    Connecting = 1,
    // Stored by ReceivedAuthReply when the result is 0. The configuration reply is still to come
    // at that point, so Connected doesn't mean that the room's settings or keys are there.
    Connected = 2,
    // The highest status, and the last of the four places in ConnectionStatusString. A fifth
    // status needs a fifth string and a larger bound there, or a lookup with it reads past the
    // array.
    Disconnecting = 3,
};

// The names of the ConnectionStatus values, for log lines.
extern const char* const ConnectionStatusString[4];

// Index into DisconnectingByString.
enum ConnectionError : std::int32_t {
    // Zero is a real reason here and the enum has no value for "no error", so a zeroed error field
    // can't be told from this one.
    DISCONNECTING_BY_USER = 0,
    // A refused log-in doesn't arrive under this code: ReceivedAuthReply reports it through
    // OnAuthReply, with 1 to 63 as the server sent it or 64 for other results.
    DISCONNECTING_BY_SERVER = 1,
    DISCONNECTING_BY_WRONG_SERVER = 2,
    DISCONNECTING_BY_WRONG_PORT = 3,
    // Since the value is the index, 4 selects the fifth text of DisconnectingByString. Reordering
    // the enumerators without reordering the texts would show the user the wrong reason.
    DISCONNECTING_BY_NETWORK_FAILURE = 4,
    DISCONNECTING_BY_NO_NETWORK = 5,
    DISCONNECTING_BY_SUSPENSION = 6,
    DISCONNECTING_BY_PROXY_ERROR = 7,
    DISCONNECTING_BY_TOO_MANY_TRIES = 8,
    DISCONNECTING_BY_PING_FAILED = 9,
    DISCONNECTING_BY_TLS_FAILURE = 10,
    DISCONNECTING_BY_NETWORK_CHANGE = 11,
    // The last index, so the text table needs 13 entries, 0 to 12. A reason inserted above would
    // renumber this one and change what an already built host understands by 12. The engine casts
    // its stored FConnectionError to this type, and the fixed 32-bit base lets any such integer
    // through, so whoever stores it must keep to this range.
    DISCONNECTING_BY_UNKNOWN = 12,
};

// Implemented by the host.  The order of the operations is fixed: a host
// built against it relies on each operation's place.  The engine calls them
// on the thread of the operation that raises them, never while it holds one
// of its locks, and ignores every result.  Text arguments live only for the
// call; list arguments are the host's own copies.
class TCoreEngineEvents {
public:
    /* 0 */ virtual void OnConnectionError(ConnectionError error, const std::string& text) = 0;
    /* 1 */ virtual void OnRawMessage(const std::string& frame) = 0;
    /* 2 */ virtual void OnHandshakeResult(int result) = 0;
    /* 3 */ virtual void OnAuthReply(int code, const std::string& text) = 0;
    /* 4 */ virtual void OnConfigReply() = 0;
    /* 5 */ virtual void OnParticipantEntered(int userId, const std::string& name, int channel, int role, int dbId,
                                              const std::string& imageId, const std::string& companyRole) = 0;
    /* 6 */ virtual void OnParticipantOnChannel(int userId, const std::string& name, int activeChannel,
                                                int channel) = 0;
    /* 7 */ virtual void OnParticipantOffChannel(int userId, const std::string& name, int activeChannel,
                                                 int channel) = 0;
    /* 8 */ virtual void OnChatMessage(int srcId, const std::string& text) = 0;
    /* 9 */ virtual void OnBookingListChanged(int activity, int userId, int order) = 0;
    /* 10 */ virtual void OnBookingStatus(int userId, int status) = 0;
    /* 11 */ virtual void OnParticipantLeft(int userId, const std::string& name) = 0;
    /* 12 */ virtual void OnShownParticipantsReset(int reason) = 0;
    /* 13 */ virtual void OnParticipantShown(const std::string& shownName, int userId) = 0;
    /* 14 */ virtual void Reserved14() {}
    /* 15 */ virtual void Reserved15() {}
    /* 16 */ virtual void OnScreenCommand(int command, const std::string& ip) = 0;
    /* 17 */ virtual void OnCursorReceived(int status) = 0;
    /* 18 */ virtual void OnCursorSent(int command) = 0;
    /* 19 */ virtual void OnVideoPointerReceived(int status, int channel) = 0;
    /* 20 */ virtual void OnVideoPointerSent(int command, int channel) = 0;
    /* 21 */ virtual void OnConferenceSync(int w, int h, std::vector<orv::SyncUser> users) = 0;
    /* 22 */ virtual void OnVideoLearningJpeg(int op, const std::string& file, int page, int quiz, int ansType,
                                             int ansTotal, int ansCorrect) = 0;
    /* 23 */ virtual void OnSyncJpeg(int op, const std::string& file, int page) = 0;
    /* 24 */ virtual void OnJpegDocument(int source, bool firstOpen, const std::string& file) = 0;
    /* 25 */ virtual void OnRemoteAudioLevelReadRequest(int requesterId) = 0;
    /* 26 */ virtual void OnRemoteMicStatusReadRequest(int requesterId) = 0;
    /* 27 */ virtual void OnRemoteAudioAnswer(int answerKind, int senderId, int speakerLevel, int micLevel,
                                             bool micEnabled) = 0;
    /* 28 */ virtual void OnRemoteAudioLevelWriteRequest(int requesterId, int speakerLevel, int micLevel) = 0;
    /* 29 */ virtual void OnRemoteMicStatusWriteRequest(int requesterId, int micEnable, bool onChannel) = 0;
    /* 30 */ virtual void OnOwnDelegateChanged(int mode, int function, int userId) = 0;
    /* 31 */ virtual void OnDelegateRequest(int requesterId, int mode, int function) = 0;
    /* 32 */ virtual void OnDelegateChanged(int mode, int function, int userId) = 0;
    /* 33 */ virtual void OnRecorderStatus(int participantId, int channel, int state) = 0;
    /* 34 */ virtual void OnScreenShareSize() = 0;
    /* 35 */ virtual void OnSetBitrateRequest(int bitRate) = 0;
    /* 36 */ virtual void OnGenericRequest(int srcId, int tipo, const std::string& msg, const std::string& date,
                                          const std::string& ivcVersion) = 0;
    /* 37 */ virtual void OnGenericReply(int srcId, int tipo, const std::string& msg, const std::string& date,
                                        const std::string& ivcVersion) = 0;
    /* 38 */ virtual void Reserved38() {}
    /* 39 */ virtual void OnGatewayIncomingCall(const std::string& remoteParty, int gid) = 0;
    /* 40 */ virtual void OnGatewayCallAnswer(int userId, int mode, const std::string& remoteParty) = 0;
    /* 41 */ virtual void OnGatewayLinkStatus(int userId, int status) = 0;
    /* 42 */ virtual void OnGatewayTemplates(std::vector<orv::GatewayTemplate> templates, int gwmaxTotal) = 0;
    /* 43 */ virtual void OnSnapshotRequest(int requesterId) = 0;
    /* 44 */ virtual void OnSnapshotPiece(const std::string& pieceBytes, int last) = 0;
    /* 45 */ virtual void OnDelegatesRemoved(int userId) = 0;
    /* 46 */ virtual void OnFileStorageConfig(const std::string& loadBalancer, const std::string& urlCmd,
                                             const std::string& urlDownload, int signMode) = 0;
    /* 47 */ virtual void OnSoCoExReply(int srcId, int ret) = 0;
    /* 48 */ virtual void Reserved48() {}
    /* 49 */ virtual void OnKeyExchange(int keyIndex, const std::string& key, const std::string& salt,
                                       int derivation) = 0;
    /* 50 */ virtual void OnWatermark(const std::string& text, int parameter) = 0;
    /* 51 */ virtual void OnLog(const std::string& text, int level, int originTag) = 0;
    /* 52 */ virtual void OnUserMessage(const std::string& text) = 0;
    /* 53 */ virtual void OnShowMessageToUserInDialog(const std::string& text) = 0;
    /* 54 */ virtual void OnCriticalError(const std::string& text) = 0;
    /* 55 */ virtual void OnShowError(const std::string& title, const std::string& text) = 0;

    // After the 56 places, so that it moves none of them.
    virtual ~TCoreEngineEvents() = default;
};
