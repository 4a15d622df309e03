// The conference report of the information answer: the participants by
// channel and by active channel, the passive participants, the speaker and
// the state of every shared feature, in one line.  It is written from one
// copy of the model, taken under the conference lock.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TMessageM2M_INFO_REPLY_1.h"
#include "core_engine.h"
#include "jvmp_utilities.h"
#include "m2m_base_message.h"

namespace {

using Lookup = std::function<std::optional<orv::Participant>(int)>;

// A client type that the report leaves out of the ids by channel.
constexpr int kHiddenClientType = 11;

// For each of 1..count: the participant's id and a blank, "0 " where there is
// none, nothing for a hidden client.
std::string idsByChannel(int count, const Lookup& lookup)
{
    std::string text;
    for (int c = 1; c <= count; ++c) {
        const std::optional<orv::Participant> p = lookup(c);
        if (!p) {
            text += "0 ";
        } else if (p->clientType != kHiddenClientType) {
            text += IntToStr(p->id);
            text += ' ';
        }
    }
    return text;
}

// Each id and a blank.
template <class Ids>
std::string joined(const Ids& ids)
{
    std::string text;
    for (int id : ids) {
        text += IntToStr(id);
        text += ' ';
    }
    return text;
}

const char* flag(bool on)
{
    return on ? "YES" : "NO";
}

// The report in its four parts: only the first three can be cut, and they
// hold nothing that the message codec escapes.
struct Report {
    std::string byChannel;  // piece 1
    std::string byActive;   // piece 2, with its ": "
    std::string passive;    // the ids of piece 3
    std::string features;   // pieces 4 to 17

    std::string text() const { return byChannel + byActive + ": " + passive + features; }
};

std::string features_of(const orv::Conference& c)
{
    const auto& legacy = c.legacy;
    const auto& vl = legacy.videoLearning;
    const auto& ppt = legacy.slideSync;
    std::string t;
    if (const auto speaker = c.speaker())
        t += "SPK(" + IntToStr(speaker->id) + ") ";
    else
        t += "SPK(not present) ";
    t += std::string("WHITEBOARD(") + flag(legacy.whiteboardOn) + ") ";
    t += std::string("CURSOR(") + flag(c.cursorOn) + ") ";
    t += std::string("VIDEOPOINTER(") + flag(c.videoPointer.on) + ", " + IntToStr(c.videoPointer.channel) + ") ";
    t += std::string("SCREEN(") + flag(c.screenShare.active) + ", " + flag(c.screenShare.pointerPower) + ", " +
         IntToStr(c.screenShare.pointerHolder);
    if (!c.screenShare.controlIp.empty())
        t += ", " + c.screenShare.controlIp;
    t += ") ";
    t += "VIDEOLEARN(" + IntToStr(vl.kind) + ", " + IntToStr(vl.op) + ", \"" + vl.filename + "\", " +
         IntToStr(vl.page) + ", " + IntToStr(vl.quiz) + ", " + IntToStr(vl.useWebStore ? 1 : 0) + ", " +
         IntToStr(vl.ansTotal) + ", " + IntToStr(vl.ansType) + ", " + IntToStr(vl.ansCorrect) + ") ";
    t += "SYNC PPT(" + IntToStr(ppt.page) + ", " + IntToStr(ppt.pclick) + ", " + IntToStr(ppt.navigate) + ", " +
         IntToStr(ppt.login) + ", \"" + ppt.filename + "\") ";
    t += "WSIZE(" + IntToStr(legacy.windowWidth) + ", " + IntToStr(legacy.windowHeight) + ") ";
    if (c.screenShareWidth > 0 && c.screenShareHeight > 0)
        t += "SSSIZE(" + IntToStr(c.screenShareWidth) + ", " + IntToStr(c.screenShareHeight) + ") ";
    t += std::string("ADV_SYNC_PPT(") + flag(legacy.advSlideSync.shown) + ", " + legacy.advSlideSync.filename + ") ";
    t += std::string("BOOKINGLIST(") + flag(!c.bookingList.empty()) + ", \"" + joined(c.bookingList) + "\") ";
    t += std::string("DESKTOP_2(") + flag(legacy.desktop.cmd == 1) + ", \"" + legacy.desktop.desk.substr(0, 20) +
         "...\") ";
    const std::vector<int> holders{c.delegateScreenShare, c.delegateMousePointer, c.delegateSyncPPT,
                                   c.delegateTakeDesktopControl};
    t += "DELEGATELIST(\"" + joined(holders) + "\") ";
    t += "RECLIST(\"" + joined(c.recorders) + "\") ";
    return t;
}

Report report_of(const orv::Conference& c)
{
    const Lookup on_channel = [&c](int k) { return c.participantOnChannel(k); };
    const Lookup on_active = [&c](int k) { return c.participantOnActiveChannel(k); };
    Report r;
    r.byChannel = idsByChannel(c.lastChannel(), on_channel);
    r.byActive = ": " + idsByChannel(orv::Conference::kMaxActiveChannel, on_active);
    for (const auto& p : c.passiveParticipants) {
        r.passive += IntToStr(p.id);
        r.passive += ' ';
    }
    r.features = features_of(c);
    return r;
}

// The longest start of an id list, at most `room` bytes, that ends at a blank.
void cut_at_blank(std::string& ids, std::size_t room)
{
    if (ids.size() <= room)
        return;
    const std::size_t blank = room == 0 ? std::string::npos : ids.rfind(' ', room - 1);
    ids.resize(blank == std::string::npos ? 0 : blank + 1);
}

}  // namespace

std::string TCoreEngine::GetInfo() const
{
    std::optional<orv::Conference> copy;
    {
        std::lock_guard lock(FConferenceLock);
        copy.emplace(FConference);
    }
    return report_of(*copy).text();
}

void TCoreEngine::FillInfoReply(TMessageM2M_INFO_REPLY_1& reply) const
{
    std::optional<orv::Conference> copy;
    {
        std::lock_guard lock(FConferenceLock);
        copy.emplace(FConference);
    }
    Report r = report_of(*copy);
    copy.reset();
    reply.SrcId = FUserId;

    // The answer without the two lists that can be cut; each byte of those
    // lists then adds one byte to the body, as nothing in them is escaped.
    Report fixed = r;
    fixed.byChannel.clear();
    fixed.passive.clear();
    reply.Info = fixed.text();
    const std::size_t base = reply.Encode().size();
    const std::size_t room = base < TM2MBaseMessage::kMaxPayload ? TM2MBaseMessage::kMaxPayload - base : 0;

    if (r.byChannel.size() <= room) {
        cut_at_blank(r.passive, room - r.byChannel.size());
    } else {
        r.passive.clear();
        cut_at_blank(r.byChannel, room);
    }
    reply.Info = r.text();
}
