// The server's answers to a log-in: authentication and configuration.
#include <memory>

#include "TMessageM2M_AUTH_REPLY_4.h"
#include "TMessageM2M_CONFIG_REPLY_4.h"
#include "TMessageM2M_CONFIG_REQ_4.h"
#include "core_engine.h"
#include "jvmp_utilities.h"
#include "lang_i18n.h"
#include "opaque.h"

// Turns the server's two answers to a log-in into engine state. An accepted authentication reply
// fills in the user and the conference and, except in a player, sends the configuration request;
// the answer to that reaches ReceivedConfigReply, which deciphers the keys, stores the settings
// and tells the host. A refusal is shown to the user, reported to the host and followed by a
// disconnect. Conference fields change under FConferenceLock and the configuration under
// FConfigLock, and both are released before the host is called.
bool TCoreEngine::ReceivedAuthReply(const TMessageM2M_AUTH_REPLY_4& reply)
{
    try {
        LogMsg("Received message from server => TmessageAUTH_REPLY_4: ", 1);
        // Tested before the result, so the change to client applies to a refused reply as well. A
        // player is left out because its type is what keeps it from sending and from copying
        // frames to the host.
        if (reply.FrcCli() > 0 && FAppType != tvAppPlayer) {
            FAppType = tvAppClient;
            ShowMessageToUser(LangT("conference.logged_as_normal_user"));
            LogMsg("Since there is already a supervisor, you have logged on as client !", 2);
        }
        const int result = reply.Result();
        // Runs for a player too, which thus gets its ids and conference from the reply but skips
        // the messages and the request below.
        if (result == 0) {
            FUserId = reply.UserId();
            FUserRId = reply.UserRId();
            FUserId32 = reply.UserId32();
            FIVCVersion = reply.IVCversion();
            FUserName = reply.UserNameUNI();
            FPermission = reply.Permission();
            FConnectionStatus.exchange(Connected);
            // Held to the end of this block. The booking list below takes the same lock again, so
            // the two scopes must not be nested.
            std::lock_guard lock(FConferenceLock);
            FConference.id = reply.ConfId();
            FConference.name = reply.ConfName();
            FConference.title = reply.ConfTitle();
            FConference.capabilities = reply.Capabilities();
            FInConference = true;
        }
        if (FAppType != tvAppPlayer) {
            if (result == 0) {
                {
                    // The inner scope frees the lock before SendBaseMessage, which calls the host
                    // with a copy of the sent frame.
                    std::lock_guard lock(FConferenceLock);
                    FConference.bookingList.clear();
                }
                const std::string text = LangT("conference.authorized") + " " + LangT("conference.your_id_is") + " " +
                                         IntToStr(FUserId) + ". " + LangT("conference.label") + " \"" +
                                         reply.ConfName() + "\".";
                LogMsg(text, 2);
                ShowMessageToUser(text);
                TMessageM2M_CONFIG_REQ_4 request;
                request.SrcId = FUserId;
                // On any other result SendBaseMessage has already logged the cause, and this
                // method still returns true.
                if (SendBaseMessage(request.Encode(), TMessageM2M_CONFIG_REQ_4::type_id) == 0)
                    LogMsg("Sent => TMessageM2M_CONFIG_REQ_4: ", 1);
            } else if (result >= 1 && result <= 63) {
                // Results 1 to 63 come with the server's own text, which goes to the user and the
                // host unchanged. The log leaves out the number for 49, but the host still
                // receives it.
                const std::string text = reply.msgUNI();
                if (result == 49)
                    LogMsg("User authentication error (generic, see message for detail): " + text, 5);
                else
                    LogMsg("User authentication error (code " + IntToStr(result) + "): " + text, 5);
                ShowMessageToUserInDialog(text);
                if (FEvents != nullptr)
                    FEvents->OnAuthReply(result, text);
                if (FTalk)
                    FTalk->CommDisconnect();
            } else {
                // Negative results and those from 64 up land here. The host gets 64 in place of
                // the code, which survives only in the text: 200 gives a text ending in ": 200"
                // and the code 64.
                const std::string text = LangT("conference.server_error_code") + ": " + IntToStr(result);
                ShowMessageToUserInDialog(text);
                if (FEvents != nullptr)
                    FEvents->OnAuthReply(64, text);
                if (FTalk)
                    FTalk->CommDisconnect();
            }
        }
        // Reached after a refusal too: "processed" and the true below mean that the reply was
        // handled, not that the log-in was accepted.
        LogMsg("Received message TmessageAUTH_REPLY_4 processed properly", 1);
        return true;
    } catch (const std::exception& e) {
        LogMsg(std::string("TCoreEngine::ReceivedAuth_Reply => raised: ") + e.what(), 6);
        return false;
    }
}

// Rewrites the four key fields in place, each independently, with CM_Password_Key; decipher picks
// the direction. Calling it twice in the same direction would transform already converted values.
void TCoreEngine::CipherConfigKeys(TMessageM2M_CONFIG_REPLY_4& reply, bool decipher)
{
    for (orv_property<std::string>* field : {&reply.mk_old, &reply.ms_old, &reply.mk, &reply.ms}) {
        // Fresh for each field, so nothing of one key can carry over into the next.
        std::string out;
        if (decipher)
            OPAQUE_decode_AES256_HEX(CM_Password_Key, (*field)(), out);
        else
            OPAQUE_encode_AES256_HEX(CM_Password_Key, (*field)(), out);
        *field = out;
    }
}

bool TCoreEngine::ReceivedConfigReply(const TMessageM2M_CONFIG_REPLY_4& reply)
{
    try {
        LogMsg("Received message from server => TMessageM2M_CONFIG_REPLY_4: ", 1);
        // Checked before anything is stored: a count of 0 or 2 is turned away alike and leaves the
        // previous FConfigReply in place.
        if (reply.AudioChannel() != 1) {
            LogMsg("TCoreEngine::ReceivedConfigReply Audio channels not supported.", 4);
            if (FTalk)
                FTalk->CommDisconnect();
            FConnectionStatus.exchange(Connecting);
            const std::string text = LangT("conference.audio_channels_not_supported");
            ShowMessageToUserInDialog(text);
            if (FEvents != nullptr)
                FEvents->OnConnectionError(static_cast<ConnectionError>(FConnectionError.load()), text);
            LogMsg("Received message TMessageM2M_CONFIG_REPLY_4 processed properly", 1);
            return false;
        }

        // The reply is const and needs edits, so they are made on a private copy that is published
        // whole; other holders of FConfigLock see the old configuration or the finished new one.
        auto copy = std::make_unique<TMessageM2M_CONFIG_REPLY_4>(reply);
        if (FAppType == tvAppPlayer) {
            // A player gets the unspecified address for both multicast directions and no tunnel,
            // whatever the reply names.
            copy->MCastSend = std::string("0.0.0.0");
            copy->MCastRecv = std::string("0.0.0.0");
            copy->Tunnel = 0;
        }
        const int room_kind = copy->room_kind();
        // Room kinds 5 and 6 imply this flag even if the server left it out; the OR keeps the
        // other bits.
        if (room_kind == 5 || room_kind == 6)
            copy->Uf = reply.Uf() | orv::userflags::UF_O2M;

        // Must come before the copy is published, so that readers find deciphered keys. If it
        // throws, the old configuration stays.
        CipherConfigKeys(*copy, true);

        // Read now because the move below leaves copy null.
        const int flags = copy->Uf();
        {
            std::lock_guard lock(FConfigLock);
            FConfigReply = std::move(copy);
            // Dropped under the same lock that installs the new configuration, so a key exchanged
            // earlier is never seen beside it.
            FExchangedKey.reset();
        }
        {
            // Taken after FConfigLock is released; the two are never held together here, so no
            // lock order arises between them.
            std::lock_guard lock(FConferenceLock);
            FConference.roomKind = room_kind;
            FConference.o2m = orv::userflags::isSet(orv::userflags::UF_O2M, flags);
            FConference.bookingDisabled = orv::userflags::isSet(orv::userflags::UF_BLNS, flags);
        }
        if (FEvents != nullptr)
            FEvents->OnConfigReply();
        return true;
    } catch (const std::exception& e) {
        LogMsg(std::string("TCoreEngine::ReceivedConfigReply => raised: ") + e.what(), 6);
        return false;
    }
}
