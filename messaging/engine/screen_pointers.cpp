// The engine's side of screen sharing and of the pointers participants show
// each other: who shares, who holds the mouse-pointer power, the shared-screen
// cursor, the video pointer over a channel, and the reported screen, window
// and desktop state.  Each model access holds the conference lock for that
// access only; events, texts and sends happen outside it.
#include <string>

#include "TMessageM2M_CURSOR.h"
#include "TMessageM2M_DESKTOP_2.h"
#include "TMessageM2M_SCREEN.h"
#include "TMessageM2M_SSSIZE.h"
#include "TMessageM2M_VIDEOPOINTER.h"
#include "TMessageM2M_WSIZE.h"
#include "core_engine.h"
#include "engine_frames.h"
#include "jvmp_utilities.h"
#include "lang_i18n.h"

namespace {

using orv::engine::handle_logged;
using orv::engine::send_from;
using orv::engine::send_guarded;

// Both receive handlers share this test but place it differently. ReceivedCursor calls it after
// writing the model, ReceivedVideoPointer before, so a status of 2 changes the model in the first
// and nothing in the second.
bool known_status(int status)
{
    return status == 0 || status == 1;
}

}  // namespace

// ---- Screen sharing -----------------------------------------------------------------

bool TCoreEngine::ReceivedScreen(const TMessageM2M_SCREEN& message)
{
    return handle_logged(*this, "TMessageM2M_SCREEN", "TCoreEngine::ReceivedScreen", [&] {
        const int cmd = message.Cmd();
        // The check relies on SCREEN_DEACTIVATED being the lowest command and
        // SCREEN_POINTER_POWER_LOST the highest. A command inside the range without a case of its
        // own falls into the default branch and is treated as lost power, so a new command needs
        // its own case.
        if (cmd < SCREEN_DEACTIVATED || cmd > SCREEN_POINTER_POWER_LOST) {
            LogMsg("TCoreEngine::ReceivedScreen => Command not recognized: " + IntToStr(cmd), 5);
            return false;
        }
        const std::string ip = message.Ip();
        // The host hears of the command before the model changes, so a handler that reads the
        // model here still finds the earlier sharing state.
        if (FEvents != nullptr)
            FEvents->OnScreenCommand(cmd, ip);
        // Each case sets just what differs from a default state, and the whole record is replaced
        // at the end. Whatever a case leaves out is therefore reset: an activation, for example,
        // drops the former pointer holder and address.
        orv::Conference::ScreenShareState state;
        switch (cmd) {
        case SCREEN_DEACTIVATED:
            ShowMessageToUser(LangT("conference.screen_sharing_is") + " " + LangT("conference.deactivated"));
            // -1 stands for nobody sharing. The two pointer commands leave this id alone, since
            // they move the pointer power and not the sharing.
            FScreenSharerId = -1;
            break;
        case SCREEN_ACTIVATED:
            ShowMessageToUser(LangT("conference.screen_sharing_is") + " " + LangT("conference.activated"));
            FScreenSharerId = message.SrcId();
            state.active = true;
            break;
        case SCREEN_POINTER_POWER_RECEIVED:
            ShowMessageToUser(LangT("conference.received_mouse_pointer_power"));
            // The holder is the addressee of the message, not its sender. The second flag is set
            // here, whereas the send methods below write false for it.
            state = {true, true, message.DstId(), ip};
            break;
        default:
            ShowMessageToUser(LangT("conference.lost_mouse_pointer_power"));
            // Losing the pointer does not end the sharing, so the record stays active while the
            // holder falls back to its default.
            state.active = true;
            break;
        }
        std::lock_guard lock(FConferenceLock);
        FConference.screenShare = std::move(state);
        return true;
    });
}

// Has no guard of its own and drops the result of the send. Its callers run it inside send_guarded
// and before they take the conference lock.
void TCoreEngine::SendScreen(int dstId, int cmd)
{
    TMessageM2M_SCREEN message;
    message.DstId = dstId;
    message.Cmd = cmd;
    send_from(*this, message, "TMessageM2M_SCREEN");
}

void TCoreEngine::SendScreenStatus(ScreenCommand command)
{
    send_guarded(*this, "TCoreEngine::SendScreenStatus", [&] {
        // The message goes out first, without the lock. If the send throws, the lines below are
        // skipped and the model keeps its old state; a send that merely reports failure does not
        // stop them.
        SendScreen(-1, command);
        std::lock_guard lock(FConferenceLock);
        FConference.delegateScreenShare = -1;
        // Every command other than SCREEN_DEACTIVATED counts as active sharing. Starting to share
        // again also clears the pointer holder, so the power has to be granted anew.
        FConference.screenShare = {command != SCREEN_DEACTIVATED, false, -1, {}};
    });
}

// Moves the pointer power, taking it from the present holder before giving it to `userId`. With
// holder 7, a call with 9 sends LOST to 7 and RECEIVED to 9; a call with 7 only takes the power
// away; a call with -1 revokes it without a successor.
void TCoreEngine::SendScreenMessage(int userId)
{
    send_guarded(*this, "TCoreEngine::SendScreenMessage", [&] {
        orv::Conference::ScreenShareState state;
        {
            std::lock_guard lock(FConferenceLock);
            // A copy is taken so that the sends below can run without the lock; its `active` value
            // is written back with each change of holder.
            state = FConference.screenShare;
        }
        const int holder = state.pointerHolder;
        if (holder != -1) {
            SendScreen(holder, SCREEN_POINTER_POWER_LOST);
            std::lock_guard lock(FConferenceLock);
            // Recorded before the grant goes out, so if the second send throws the model shows no
            // holder rather than the one who has just been told of the loss.
            FConference.screenShare = {state.active, false, -1, {}};
        }
        // Naming the present holder ends here, which makes a second call for the same user act as
        // a switch-off.
        if (userId != -1 && userId != holder) {
            SendScreen(userId, SCREEN_POINTER_POWER_RECEIVED);
            std::lock_guard lock(FConferenceLock);
            FConference.screenShare = {state.active, false, userId, {}};
        }
    });
}

void TCoreEngine::SendScreenSizeMessage()
{
    send_guarded(*this, "TCoreEngine::SendScreenSizeMessage", [&] {
        // No field is filled in here: the width and height go out as the message class and
        // send_from leave them.
        TMessageM2M_SSSIZE message;
        send_from(*this, message, "TMessageM2M_SSSIZE");
    });
}

bool TCoreEngine::ReceivedSSSize(const TMessageM2M_SSSIZE& message)
{
    return handle_logged(*this, "TMessageM2M_SSSIZE", "TCoreEngine::ReceivedSSSize", [&] {
        {
            // The inner block releases the lock before the event. OnScreenShareSize carries no
            // values, so the new size has to be in the model before the host is told.
            std::lock_guard lock(FConferenceLock);
            FConference.screenShareWidth = message.W();
            FConference.screenShareHeight = message.H();
        }
        if (FEvents != nullptr)
            FEvents->OnScreenShareSize();
        return true;
    });
}

bool TCoreEngine::ReceivedWSize(const TMessageM2M_WSIZE& message)
{
    return handle_logged(*this, "TMessageM2M_WSIZE", "TCoreEngine::ReceivedWSize", [&] {
        // The window size is only recorded; unlike the shared-screen size, it raises no host
        // event.
        std::lock_guard lock(FConferenceLock);
        FConference.legacy.windowWidth = message.W();
        FConference.legacy.windowHeight = message.H();
        return true;
    });
}

bool TCoreEngine::ReceivedDesktop2(const TMessageM2M_DESKTOP_2& message)
{
    return handle_logged(*this, "TMessageM2M_DESKTOP_2", "TCoreEngine::ReceivedDesktop2", [&] {
        // Built before the lock is taken, so that just the move happens under it.
        orv::Conference::DesktopState desktop{message.Cmd(), message.Desk()};
        std::lock_guard lock(FConferenceLock);
        FConference.legacy.desktop = std::move(desktop);
        return true;
    });
}

// ---- Cursor and video pointer ---------------------------------------------------------

bool TCoreEngine::ReceivedCursor(const TMessageM2M_CURSOR& message)
{
    return handle_logged(*this, "TMessageM2M_CURSOR", "TCoreEngine::ReceivedCursor", [&] {
        const int status = message.Status();
        const int mode = message.MODE();
        // The model takes the on flag before the status is checked: a status
        // other than 0 switches on.
        {
            std::lock_guard lock(FConferenceLock);
            // A mode of -1 means the shared-screen cursor; another value is the channel of the
            // video pointer. A received "off" keeps its channel, so status 0 with mode 3 is stored
            // as {false, 3}, whereas the send methods store -1 when switching off.
            if (mode == -1)
                FConference.cursorOn = status != CURSOR_OFF;
            else
                FConference.videoPointer = {status != CURSOR_OFF, mode};
        }
        if (!known_status(status)) {
            LogMsg("TCoreEngine::ReceivedCursor => Status not recognized: " + IntToStr(status), 5);
            return false;
        }
        if (FEvents != nullptr) {
            if (mode == -1)
                FEvents->OnCursorReceived(status);
            else
                FEvents->OnVideoPointerReceived(status, mode);
        }
        return true;
    });
}

bool TCoreEngine::ReceivedVideoPointer(const TMessageM2M_VIDEOPOINTER& message)
{
    return handle_logged(*this, "TMessageM2M_VIDEOPOINTER", "TCoreEngine::ReceivedVideoPointer", [&] {
        const int status = message.Status();
        // Checked before the model is touched, so an unknown status leaves the video pointer as it
        // was.
        if (!known_status(status)) {
            LogMsg("TCoreEngine::ReceivedVideoPointer => Status not recognized: " + IntToStr(status), 5);
            return false;
        }
        const int channel = message.Channel();
        {
            std::lock_guard lock(FConferenceLock);
            FConference.videoPointer = {status == VIDEOPOINTER_ON, channel};
        }
        if (FEvents != nullptr)
            FEvents->OnVideoPointerReceived(status, channel);
        return true;
    });
}

// One message serves two pointers: channel -1 switches the shared-screen cursor, another value the
// video pointer on that channel.
void TCoreEngine::SendCursorMessage(CursorCommand command, int channel)
{
    send_guarded(*this, "TCoreEngine::SendCursorMessage", [&] {
        TMessageM2M_CURSOR message;
        message.Status = command;
        message.MODE = channel;
        // Model and host follow a successful send; after a failed one both keep the state from
        // before the call.
        if (!send_from(*this, message, "TMessageM2M_CURSOR"))
            return;
        const bool on = command == CURSOR_ON;
        if (channel == -1) {
            {
                std::lock_guard lock(FConferenceLock);
                FConference.cursorOn = on;
            }
            if (FEvents != nullptr)
                FEvents->OnCursorSent(command);
            return;
        }
        {
            std::lock_guard lock(FConferenceLock);
            FConference.videoPointer = {on, on ? channel : -1};
        }
        // The command is translated into the video pointer's own constants, so the host gets the
        // same event as from SendVideoPointerMessage. It receives the real channel even on "off",
        // when the model already holds -1.
        if (FEvents != nullptr)
            FEvents->OnVideoPointerSent(on ? VIDEOPOINTER_ON : VIDEOPOINTER_OFF, channel);
    });
}

void TCoreEngine::SendVideoPointerMessage(VideopointerCommand command, int channel)
{
    send_guarded(*this, "TCoreEngine::SendVideoPointerMessage", [&] {
        TMessageM2M_VIDEOPOINTER message;
        message.Status = command;
        message.Channel = channel;
        if (!send_from(*this, message, "TMessageM2M_VIDEOPOINTER"))
            return;
        // Turning on channel 2 stores {true, 2}; turning it off stores {false, -1}, while the
        // event still names channel 2.
        const bool on = command == VIDEOPOINTER_ON;
        {
            std::lock_guard lock(FConferenceLock);
            FConference.videoPointer = {on, on ? channel : -1};
        }
        if (FEvents != nullptr)
            FEvents->OnVideoPointerSent(command, channel);
    });
}
