// Remote audio control: the speaker's client reads and sets another
// participant's speaker and microphone levels and microphone state; that
// participant's host answers through the engine.  Requests reach the host on
// every client but the speaker's, answers only on the speaker's.  The engine
// keeps no audio state and matches no answer to its request.
#include <string>

#include "TMessageM2M_RC_ANS_READ_AUDIO_LVL.h"
#include "TMessageM2M_RC_ANS_READ_LEAKAGE.h"
#include "TMessageM2M_RC_ANS_READ_MIC_STATUS.h"
#include "TMessageM2M_RC_ANS_WRITE_AUDIO_LVL.h"
#include "TMessageM2M_RC_ANS_WRITE_MIC_STATUS.h"
#include "TMessageM2M_RC_REQ_READ_AUDIO_LVL.h"
#include "TMessageM2M_RC_REQ_READ_LEAKAGE.h"
#include "TMessageM2M_RC_REQ_READ_MIC_STATUS.h"
#include "TMessageM2M_RC_REQ_WRITE_AUDIO_LVL.h"
#include "TMessageM2M_RC_REQ_WRITE_MIC_STATUS.h"
#include "core_engine.h"
#include "engine_frames.h"
#include "jvmp_utilities.h"

namespace {

using orv::engine::handle_logged;
using orv::engine::handled;
using orv::engine::send_from;
using orv::engine::send_guarded;

// A request handled on a client other than the speaker's: `raise` hands it
// to the host.
template <class Raise>
bool handle_request(TCoreEngine& engine, const char* className, const char* handler, Raise&& raise)
{
    return handle_logged(engine, className, handler, [&] {
        // The speaker's client issues these requests, so it declines one that arrives and tells
        // its host nothing.
        if (engine.FAppType == tvAppSpeaker) {
            engine.LogMsg(std::string(handler) + " => (FAppType = tvAppSpeaker) !!!", 1);
            return handled::declined;
        }
        // `raise` receives a reference and so needs no null test of its own. Without a host the
        // request still counts as done.
        if (engine.FEvents != nullptr)
            raise(*engine.FEvents);
        return handled::done;
    });
}

// An answer, handed to the speaker's host as `OnRemoteAudioAnswer`.
bool handle_answer(TCoreEngine& engine, const char* className, const char* handler, int kind, int srcId,
                   int speakerLevel, int micLevel, bool micEnabled)
{
    // Mirrors handle_request with the role test reversed. `kind` tells the host which arguments
    // carry data, because one event serves both level and microphone answers.
    return handle_logged(engine, className, handler, [&] {
        if (engine.FAppType != tvAppSpeaker) {
            engine.LogMsg(std::string(handler) + " => (FAppType <> tvAppSpeaker) !!!", 1);
            return handled::declined;
        }
        if (engine.FEvents != nullptr)
            engine.FEvents->OnRemoteAudioAnswer(kind, srcId, speakerLevel, micLevel, micEnabled);
        return handled::done;
    });
}

// Leakage messages are logged and declined for every role; neither their content nor the host is
// touched.
bool handle_leakage(const TCoreEngine& engine, const char* className, const char* handler)
{
    return handle_logged(engine, className, handler, [&] {
        engine.LogMsg(std::string(className) + " message is not managed !!!", 2);
        return handled::declined;
    });
}

// Serves any message class that has DstId, SpkLvl and MicLvl: the write request and both level
// answers. The levels are passed on as given, without a range check.
template <class Message>
void send_levels(TCoreEngine& engine, const char* className, int dstId, int speakerLevel, int micLevel)
{
    Message message;
    message.DstId = dstId;
    message.SpkLvl = speakerLevel;
    message.MicLvl = micLevel;
    send_from(engine, message, className);
}

// The state stays an int, so an answer can carry the host's value unchanged; SendRACMessage is the
// caller that narrows it to 0 or 1.
template <class Message>
void send_mic(TCoreEngine& engine, const char* className, int dstId, int micEnable)
{
    Message message;
    message.DstId = dstId;
    message.MicEnable = micEnable;
    send_from(engine, message, className);
}

}  // namespace

// ---- Senders ----------------------------------------------------------------------

void TCoreEngine::SendRACMessage(int command, int participant, int speakerLevel, int micLevel, bool micOn)
{
    // Only the speaker's client may send requests; on any other the call ends without a message or
    // a log line.
    send_guarded(*this, "TCoreEngine::SendRACMessage", [&] {
        if (FAppType != tvAppSpeaker)
            return;
        switch (command) {
        // These two values are the kinds reported by OnRemoteAudioAnswer. They are not commands:
        // answers go out through the SendRCAns methods below.
        case RAC_LEVELS_ANS:
        case RAC_MIC_ANS:
            LogMsg("TCoreEngine::SendRACMessage => Trying to send RAC_GET_xxx_ANS !!!", 5);
            break;
        // One read command becomes two messages, so the host can expect two separate events, one
        // of kind RAC_LEVELS_ANS and one of kind RAC_MIC_ANS. The level and microphone arguments
        // are not used.
        case RAC_READ_REQ: {
            TMessageM2M_RC_REQ_READ_AUDIO_LVL levels;
            levels.DstId = participant;
            send_from(*this, levels, "TMessageM2M_RC_REQ_READ_AUDIO_LVL");
            TMessageM2M_RC_REQ_READ_MIC_STATUS mic;
            mic.DstId = participant;
            send_from(*this, mic, "TMessageM2M_RC_REQ_READ_MIC_STATUS");
            break;
        }
        // Both messages are sent each time. A caller that wants to change just the microphone must
        // therefore pass the current levels as well, or they are overwritten.
        case RAC_WRITE_REQ:
            send_levels<TMessageM2M_RC_REQ_WRITE_AUDIO_LVL>(*this, "TMessageM2M_RC_REQ_WRITE_AUDIO_LVL", participant,
                                                            speakerLevel, micLevel);
            send_mic<TMessageM2M_RC_REQ_WRITE_MIC_STATUS>(*this, "TMessageM2M_RC_REQ_WRITE_MIC_STATUS", participant,
                                                          micOn ? 1 : 0);
            break;
        default:
            break;
        }
    });
}

// Answers a request that the host received as OnRemoteAudioLevelReadRequest; `requester` is the
// sender id passed with that event. As in the other answer senders, the role is not tested here.
void TCoreEngine::SendRCAnsReadAudioLvlMessage(int requester, int speakerLevel, int micLevel)
{
    send_guarded(*this, "TCoreEngine::SendRCAnsReadAudioLvlMessage", [&] {
        send_levels<TMessageM2M_RC_ANS_READ_AUDIO_LVL>(*this, "TMessageM2M_RC_ANS_READ_AUDIO_LVL", requester,
                                                       speakerLevel, micLevel);
    });
}

void TCoreEngine::SendRCAnsWriteAudioLvlMessage(int requester, int speakerLevel, int micLevel)
{
    // Sent in a message class of its own, although the speaker's host receives it with the same
    // kind as a read answer.
    send_guarded(*this, "TCoreEngine::SendRCAnsWriteAudioLvlMessage", [&] {
        send_levels<TMessageM2M_RC_ANS_WRITE_AUDIO_LVL>(*this, "TMessageM2M_RC_ANS_WRITE_AUDIO_LVL", requester,
                                                        speakerLevel, micLevel);
    });
}

void TCoreEngine::SendRCAnsReadMicStatusMessage(int requester, int micState)
{
    send_guarded(*this, "TCoreEngine::SendRCAnsReadMicStatusMessage", [&] {
        send_mic<TMessageM2M_RC_ANS_READ_MIC_STATUS>(*this, "TMessageM2M_RC_ANS_READ_MIC_STATUS", requester,
                                                     micState);
    });
}

void TCoreEngine::SendRCAnsWriteMicStatusMessage(int requester, int micState)
{
    send_guarded(*this, "TCoreEngine::SendRCAnsWriteMicStatusMessage", [&] {
        // Among the answer senders only this one accepts -1, which stands for the current speaker.
        // The speaker is copied under the lock, and the lock is released before the message is
        // sent.
        if (requester == -1) {
            std::optional<orv::Participant> speaker;
            {
                std::lock_guard lock(FConferenceLock);
                speaker = FConference.speaker();
            }
            // With no speaker there is nobody to address, so the answer is logged and dropped.
            if (!speaker) {
                LogMsg("TCoreEngine::SendRCAnsWriteMicStatusMessage => speaker = nullptr !!!", 2);
                return;
            }
            requester = speaker->id;
        }
        send_mic<TMessageM2M_RC_ANS_WRITE_MIC_STATUS>(*this, "TMessageM2M_RC_ANS_WRITE_MIC_STATUS", requester,
                                                      micState);
    });
}

// ---- Requests, on the addressed participant's client --------------------------------

bool TCoreEngine::ReceivedRCReqReadAudioLvl(const TMessageM2M_RC_REQ_READ_AUDIO_LVL& message)
{
    // The lambda refers to `message`, so handle_request has to run it before returning and must
    // not store it; the same holds for the other request handlers.
    return handle_request(*this, "TMessageM2M_RC_REQ_READ_AUDIO_LVL", "TCoreEngine::ReceivedRCReqReadAudioLvl",
                          [&](TCoreEngineEvents& host) { host.OnRemoteAudioLevelReadRequest(message.SrcId()); });
}

bool TCoreEngine::ReceivedRCReqReadMicStatus(const TMessageM2M_RC_REQ_READ_MIC_STATUS& message)
{
    return handle_request(*this, "TMessageM2M_RC_REQ_READ_MIC_STATUS", "TCoreEngine::ReceivedRCReqReadMicStatus",
                          [&](TCoreEngineEvents& host) { host.OnRemoteMicStatusReadRequest(message.SrcId()); });
}

bool TCoreEngine::ReceivedRCReqWriteAudioLvl(const TMessageM2M_RC_REQ_WRITE_AUDIO_LVL& message)
{
    return handle_request(*this, "TMessageM2M_RC_REQ_WRITE_AUDIO_LVL", "TCoreEngine::ReceivedRCReqWriteAudioLvl",
                          [&](TCoreEngineEvents& host) {
                              host.OnRemoteAudioLevelWriteRequest(message.SrcId(), message.SpkLvl(),
                                                                  message.MicLvl());
                          });
}

bool TCoreEngine::ReceivedRCReqWriteMicStatus(const TMessageM2M_RC_REQ_WRITE_MIC_STATUS& message)
{
    return handle_request(*this, "TMessageM2M_RC_REQ_WRITE_MIC_STATUS", "TCoreEngine::ReceivedRCReqWriteMicStatus",
                          [&](TCoreEngineEvents& host) {
                              // Looks up this client's own entry, not the requester's, since the
                              // host needs to know whether its own participant is on a channel.
                              const std::optional<orv::Participant> self = ParticipantOf(FUserId);
                              // An active channel of 0 or below counts as off channel, and so does
                              // a client missing from the participant model.
                              const bool onChannel = self && self->activeChannel > 0;
                              host.OnRemoteMicStatusWriteRequest(message.SrcId(), message.MicEnable(), onChannel);
                          });
}

// ---- Answers, on the speaker's client ---------------------------------------------

bool TCoreEngine::ReceivedRCAnsReadAudioLvl(const TMessageM2M_RC_ANS_READ_AUDIO_LVL& message)
{
    // A level answer carries no microphone state, so `true` only fills the argument. The host
    // should go by the kind and ignore it.
    return handle_answer(*this, "TMessageM2M_RC_ANS_READ_AUDIO_LVL", "TCoreEngine::ReceivedRCAnsReadAudioLvl",
                         RAC_LEVELS_ANS, message.SrcId(), message.SpkLvl(), message.MicLvl(), true);
}

bool TCoreEngine::ReceivedRCAnsWriteAudioLvl(const TMessageM2M_RC_ANS_WRITE_AUDIO_LVL& message)
{
    // Reported with the same kind and filler as a read answer, so the host cannot tell from the
    // event whether the levels were read or have just been set.
    return handle_answer(*this, "TMessageM2M_RC_ANS_WRITE_AUDIO_LVL", "TCoreEngine::ReceivedRCAnsWriteAudioLvl",
                         RAC_LEVELS_ANS, message.SrcId(), message.SpkLvl(), message.MicLvl(), true);
}

bool TCoreEngine::ReceivedRCAnsReadMicStatus(const TMessageM2M_RC_ANS_READ_MIC_STATUS& message)
{
    // Here the two zeros fill the level arguments and are not measured levels. The state is
    // reduced to a flag: 1 or 2 gives true, 0 or -1 gives false.
    return handle_answer(*this, "TMessageM2M_RC_ANS_READ_MIC_STATUS", "TCoreEngine::ReceivedRCAnsReadMicStatus",
                         RAC_MIC_ANS, message.SrcId(), 0, 0, message.MicEnable() > 0);
}

bool TCoreEngine::ReceivedRCAnsWriteMicStatus(const TMessageM2M_RC_ANS_WRITE_MIC_STATUS& message)
{
    // Same kind as a read answer; a host that tracks its writes has to remember them itself, as
    // the engine passes on no link to the request.
    return handle_answer(*this, "TMessageM2M_RC_ANS_WRITE_MIC_STATUS", "TCoreEngine::ReceivedRCAnsWriteMicStatus",
                         RAC_MIC_ANS, message.SrcId(), 0, 0, message.MicEnable() > 0);
}

// The parameter is unnamed because the message is not read; the handler exists so that its arrival
// is logged and declined.
bool TCoreEngine::ReceivedRCReqReadLeakage(const TMessageM2M_RC_REQ_READ_LEAKAGE&)
{
    return handle_leakage(*this, "TMessageM2M_RC_REQ_READ_LEAKAGE", "TCoreEngine::ReceivedRCReqReadLeakage");
}

bool TCoreEngine::ReceivedRCAnsReadLeakage(const TMessageM2M_RC_ANS_READ_LEAKAGE&)
{
    return handle_leakage(*this, "TMessageM2M_RC_ANS_READ_LEAKAGE", "TCoreEngine::ReceivedRCAnsReadLeakage");
}
