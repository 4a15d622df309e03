// A host event sink that ignores every event: hosts and tests that act on a
// few of the engine's events derive from it and override those alone.
#pragma once

#include <string>
#include <vector>

#include "core_engine_events.h"

// Gives the callbacks of TCoreEngineEvents empty bodies, so a derived class can be created once it
// overrides the few it needs. The transport and booking code tests FEvents for null before calling
// it, so there this sink and no sink have the same effect. The class holds no state and the
// parameters stay unnamed because nothing reads them. Derived classes should write override too:
// without it a mistyped signature declares a new function, and the empty body here keeps answering
// the engine.
class TCoreEngineNullEvents : public TCoreEngineEvents {
public:
    // The text may be empty: a connection that was already Disconnecting when it closed is
    // reported without one.
    void OnConnectionError(ConnectionError, const std::string&) override {}
    void OnRawMessage(const std::string&) override {}
    // The transport handlers pass 1 for a refused or timed-out handshake; a confirmed delivery
    // makes no call from there.
    void OnHandshakeResult(int) override {}
    void OnAuthReply(int, const std::string&) override {}
    void OnConfigReply() override {}
    void OnParticipantEntered(int, const std::string&, int, int, int, const std::string&, const std::string&) override {}
    void OnParticipantOnChannel(int, const std::string&, int, int) override {}
    void OnParticipantOffChannel(int, const std::string&, int, int) override {}
    void OnChatMessage(int, const std::string&) override {}
    // A refreshed list arrives as a reset with user -1 and position 0, then one insert per user
    // with positions counted from 1. An override that ignores the reset would pile new entries on
    // old ones.
    void OnBookingListChanged(int, int, int) override {}
    void OnBookingStatus(int, int) override {}
    void OnParticipantLeft(int, const std::string&) override {}
    void OnShownParticipantsReset(int) override {}
    void OnParticipantShown(const std::string&, int) override {}
    void OnScreenCommand(int, const std::string&) override {}
    void OnCursorReceived(int) override {}
    void OnCursorSent(int) override {}
    void OnVideoPointerReceived(int, int) override {}
    void OnVideoPointerSent(int, int) override {}
    // The vector comes by value, so an override owns its copy and may move from it.
    void OnConferenceSync(int, int, std::vector<orv::SyncUser>) override {}
    void OnVideoLearningJpeg(int, const std::string&, int, int, int, int, int) override {}
    void OnSyncJpeg(int, const std::string&, int) override {}
    void OnJpegDocument(int, bool, const std::string&) override {}
    void OnRemoteAudioLevelReadRequest(int) override {}
    void OnRemoteMicStatusReadRequest(int) override {}
    void OnRemoteAudioAnswer(int, int, int, int, bool) override {}
    void OnRemoteAudioLevelWriteRequest(int, int, int) override {}
    void OnRemoteMicStatusWriteRequest(int, int, bool) override {}
    void OnOwnDelegateChanged(int, int, int) override {}
    void OnDelegateRequest(int, int, int) override {}
    void OnDelegateChanged(int, int, int) override {}
    void OnRecorderStatus(int, int, int) override {}
    void OnScreenShareSize() override {}
    void OnSetBitrateRequest(int) override {}
    void OnGenericRequest(int, int, const std::string&, const std::string&, const std::string&) override {}
    void OnGenericReply(int, int, const std::string&, const std::string&, const std::string&) override {}
    void OnGatewayIncomingCall(const std::string&, int) override {}
    void OnGatewayCallAnswer(int, int, const std::string&) override {}
    void OnGatewayLinkStatus(int, int) override {}
    void OnGatewayTemplates(std::vector<orv::GatewayTemplate>, int) override {}
    void OnSnapshotRequest(int) override {}
    void OnSnapshotPiece(const std::string&, int) override {}
    void OnDelegatesRemoved(int) override {}
    void OnFileStorageConfig(const std::string&, const std::string&, const std::string&, int) override {}
    void OnSoCoExReply(int, int) override {}
    void OnKeyExchange(int, const std::string&, const std::string&, int) override {}
    void OnWatermark(const std::string&, int) override {}
    void OnLog(const std::string&, int, int) override {}
    void OnUserMessage(const std::string&) override {}
    void OnShowMessageToUserInDialog(const std::string&) override {}
    void OnCriticalError(const std::string&) override {}
    void OnShowError(const std::string&, const std::string&) override {}
};
