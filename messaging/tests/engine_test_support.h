// A host event sink and a transport that record what the engine does.
#pragma once

#include <string>
#include <vector>

#include "core_engine.h"
#include "engine_frames.h"
#include "m2m_base_message.h"

struct LogLine {
    std::string text;
    int level;
    int origin;
};

class RecordingSink : public TCoreEngineEvents {
public:
    std::vector<LogLine> logs;
    std::vector<std::string> raw;
    std::vector<std::string> userTexts;
    std::vector<std::string> dialogTexts;
    std::vector<std::pair<int, std::string>> authReplies;
    std::vector<std::pair<int, std::string>> connectionErrors;
    int configReplies = 0;

    bool logged(const std::string& text, int level) const
    {
        for (const auto& l : logs)
            if (l.text == text && l.level == level)
                return true;
        return false;
    }
    bool loggedPrefix(const std::string& prefix, int level) const
    {
        for (const auto& l : logs)
            if (l.text.rfind(prefix, 0) == 0 && l.level == level)
                return true;
        return false;
    }

    void OnConnectionError(ConnectionError e, const std::string& t) override { connectionErrors.emplace_back(e, t); }
    void OnRawMessage(const std::string& frame) override { raw.push_back(frame); }
    void OnHandshakeResult(int) override {}
    void OnAuthReply(int code, const std::string& t) override { authReplies.emplace_back(code, t); }
    void OnConfigReply() override { ++configReplies; }
    void OnParticipantEntered(int, const std::string&, int, int, int, const std::string&, const std::string&) override {}
    void OnParticipantOnChannel(int, const std::string&, int, int) override {}
    void OnParticipantOffChannel(int, const std::string&, int, int) override {}
    void OnChatMessage(int, const std::string&) override {}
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
    void OnLog(const std::string& t, int level, int origin) override { logs.push_back({t, level, origin}); }
    void OnUserMessage(const std::string& t) override { userTexts.push_back(t); }
    void OnShowMessageToUserInDialog(const std::string& t) override { dialogTexts.push_back(t); }
    void OnCriticalError(const std::string&) override {}
    void OnShowError(const std::string&, const std::string&) override {}
};

// Accepts or refuses every packet with a fixed result.
class FakeTalk : public ITalk {
public:
    explicit FakeTalk(int result = 0) : result_(result) {}
    std::vector<TwspTXPacket> sent;
    int disconnects = 0;

    int CommSend(const TwspChanIPinfo&, const TwspTXPacket& packet) override
    {
        if (result_ == 0)
            sent.push_back(packet);
        return result_;
    }
    void CommDisconnect() override { ++disconnects; }
    void SetMode(unsigned int) override {}
    void SetWebPort(unsigned int) override {}
    void SetOneByte(unsigned char) override {}
    void SetKeepAlive() override {}
    void SetProxyAddr(const std::string&) override {}
    void SetProxyPort(unsigned int) override {}
    void SetProxyUser(const std::string&) override {}
    void SetProxyPwd(const std::string&) override {}
    const char* ImplementationName() const override { return "fake"; }

private:
    int result_;
};

inline std::string Frame(int type, const std::string& body)
{
    return orv::engine::frame_text(type, body);
}

// "type:body" of each packet the transport took, in order.
inline std::vector<std::string> SentFrames(const FakeTalk& talk)
{
    std::vector<std::string> out;
    for (const auto& packet : talk.sent) {
        const TM2MBaseMessage frame(packet.Payload);
        out.push_back(std::to_string(frame.Type()) + ":" + frame.Payload());
    }
    return out;
}
