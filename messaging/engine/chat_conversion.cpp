/*
 * Copies the agent chat's wire records into plain model structs, and builds records from contacts,
 * group chats and sync flags for the way back. Small helpers hold what several conversions share:
 * the receipt part of both chat messages, and the identity fields of contacts and groups, which
 * travel in one record type and are told apart by its group flag. Apart from flag bits, which are
 * unpacked into bools, the one value that is parsed rather than copied is the text of an event
 * message, which is split into members. No state is kept between calls.
 */
#include "chat_conversion.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "chat_records.h"
#include "crypto.h"
#include "jvmp_utilities.h"
#include "msg_cond_agent_pref.h"
#include "msg_cond_chat_sync_small.h"

namespace orv {
namespace {

constexpr int kPrefPfBit1 = 0x1;
constexpr int kPrefPfBit2 = 0x2;
constexpr int kPermission1 = 0x1;
constexpr int kPermission2 = 0x2;
constexpr int kPermission4 = 0x4;

// An optional "-" and decimal digits, nothing else, within an int.
std::optional<int> strict_decimal(std::string_view text)
{
    // One leading minus is skipped for the digit check only. A bare "-" leaves nothing and is
    // refused, as are "+5", " 5" and "--5".
    const std::string_view digits = text.substr(!text.empty() && text.front() == '-' ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    int value = 0;
    // The whole text is parsed, sign included. The digit check cannot see overflow, so the error
    // code matters here: "2147483648" passes the check above but does not fit an int and gives
    // nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Text that does not decode becomes an empty string, so a member with a bad name part is still
// listed under its id.
std::string from_base64(const std::string& text)
{
    const auto bytes = crypto::encoding::unb64(text);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The identity fields that contacts and groups share.
UserIdentity identity_of(const msg_cond_agent_pref& record)
{
    UserIdentity identity;
    identity.dbId = record.DbId();
    identity.user = record.User();
    identity.imageId = record.ImageID();
    identity.companyRole = record.UserCompanyRole();
    return identity;
}

msg_cond_agent_pref agent_record(const UserIdentity& identity, bool group, const std::string& name)
{
    msg_cond_agent_pref record;
    record.DbId = identity.dbId;
    record.User = identity.user;
    record.ImageID = identity.imageId;
    record.UserCompanyRole = identity.companyRole;
    record.UserGroup = group;
    record.NameUNI = name;
    return record;
}

// A template because the notification and the chat message are separate classes that offer the
// same getters. For a chat message the receipt passed in is the base part of the ChatMessage.
template <class Notification>
void read_receipt(const Notification& n, ChatReceipt& receipt)
{
    receipt.notify0 = n.MsgId();
    receipt.notify2 = n.SrcDbId();
    receipt.notify3 = n.DstDbId();
    receipt.notify5 = n.SrcUser();
    receipt.notify6 = n.DstUser();
    receipt.notify7 = n.SentAt();
    receipt.notify8 = n.ReadAt();
    receipt.notify9 = n.GroupId();
    receipt.notify10 = n.Unread();
    receipt.notify11 = n.SrcName();
    receipt.notify12 = n.DstName();
    receipt.notify13 = n.Uuid();
    receipt.notify14 = n.Note();
}

}  // namespace

// For example, "12$QQ==$Qg==" followed by the section sign gives one member with id 12, text1 "A"
// and text2 "B". Whatever follows the last separator is an empty piece at most and is dropped for
// having too few parts.
std::vector<ChatMessage::EventMember> ChatMessage::eventMembersOf(const std::string& text)
{
    std::vector<EventMember> members;
    // The split is on the single byte 0xA7. Digits, "$" and Base64 are all ASCII, so that byte
    // cannot occur inside a well-formed piece. The piece is a copy because its end may be trimmed.
    for (std::string piece : system::split(text, '\xa7')) {
        // The separator is the UTF-8 section sign, whose lead byte ends the piece.
        if (!piece.empty() && piece.back() == '\xc2')
            piece.pop_back();
        const std::vector<std::string> parts = system::split(piece, '$');
        // Parts after the third are ignored.
        if (parts.size() < 3)
            continue;
        const std::optional<int> id = strict_decimal(parts[0]);
        if (!id)
            continue;
        members.push_back({*id, from_base64(parts[1]), from_base64(parts[2])});
    }
    return members;
}

namespace wire {

ChatReceipt fromWire(const TMessageCOND_CHAT_NOTIFY& notification)
{
    ChatReceipt receipt;
    read_receipt(notification, receipt);
    return receipt;
}

ChatMessage fromWire(const TMessageCOND_CHAT& message)
{
    ChatMessage chat;
    read_receipt(message, chat);
    chat.type = message.Type();
    chat.text = message.Text();
    chat.chat2 = message.Edited();
    chat.chat3 = message.Latitude();
    chat.chat4 = message.Longitude();
    chat.chat5 = message.Altitude();
    chat.chat6 = message.FileName();
    chat.chat7 = message.FileUrl();
    chat.chat8 = message.FileMime();
    chat.chat9 = message.Thumbnail();
    chat.chat11 = message.ReplyTo();
    chat.chat12 = message.FileSize();
    chat.chat13 = message.ForwardedBy();
    chat.chat14 = message.Reactions();
    chat.chat15 = message.Priority();
    chat.chat16 = message.Mentions();
    chat.chat17 = message.ExpiresIn();
    chat.chatFlag = message.Pinned();
    // Both bounds belong to the event kinds, so 20 and 28 are parsed while 19 and 29 leave the
    // member list empty. The raw text is kept either way.
    if (chat.type >= ChatMessage::kFirstEventKind && chat.type <= ChatMessage::kLastEventKind)
        chat.events = ChatMessage::eventMembersOf(chat.text);
    return chat;
}

ChatSync fromWire(const msg_cond_chat_sync& record)
{
    // The values are matched to the struct's fields by position, so reordering the fields of
    // ChatSync would silently mix up those of the same type. The same holds for the other
    // conversions that return a braced list.
    return ChatSync{record.SyncId(),   record.Kind(),   record.Count(), record.Peer(),
                    record.FromTime(), record.ToTime(), record.Stamp(), record.State()};
}

ChatSyncFlag fromWire(const msg_cond_chat_sync_small& record)
{
    return ChatSyncFlag{record.sn(), record.msg_flag()};
}

msg_cond_chat_sync_small toWire(const ChatSyncFlag& flag)
{
    msg_cond_chat_sync_small record;
    record.sn = flag.sn;
    record.msg_flag = flag.msgFlag;
    return record;
}

Department fromWire(const msg_department& record)
{
    return Department{record.DepId(), record.DepName(), record.ParentId(),
                      record.CompanyId(), record.Order(), record.Code()};
}

DeviceToken fromWire(const msg_device_token& record)
{
    return DeviceToken{record.DbId(),   record.Token(),   record.Registered(), record.Kind(),
                       record.App(),    record.Device(),  record.Version(),    record.LastSeen(),
                       record.Expires(), record.State()};
}

bool isGroupChat(const msg_cond_agent_pref& record)
{
    return record.UserGroup();
}

Person toPerson(const msg_cond_agent_pref& record)
{
    Person person;
    person.identity = identity_of(record);
    person.name = record.NameUNI();
    person.surname = record.SurnameUNI();
    person.mail = record.Mail();
    person.telUff = record.UserTelUff();
    person.telPer = record.UserTelPer();
    person.company = record.UserCompany();
    person.departmentId = record.UserDepartmentId();
    person.departmentName = record.UserDepartmentNameUNI();
    person.siglaH323 = record.SiglaH323();
    person.status = record.Status();
    person.lastUpdate = record.LastUpdate();
    person.prefPfBit2 = (record.PrefPf() & kPrefPfBit2) != 0;
    return person;
}

GroupChat toGroupChat(const msg_cond_agent_pref& record)
{
    GroupChat group;
    group.identity = identity_of(record);
    group.name = record.NameUNI();
    group.lastUpdate = record.LastUpdate();
    // A negative number has its high bits set, and -1 has them all, so without the clamp it would
    // read as every permission granted. A value of 5 sets permission1 and permission4 but not
    // permission2.
    const int permission = std::max(record.GroupPermission(), 0);
    group.permission1 = (permission & kPermission1) != 0;
    group.permission2 = (permission & kPermission2) != 0;
    group.permission4 = (permission & kPermission4) != 0;
    group.prefPfBit1 = (record.PrefPf() & kPrefPfBit1) != 0;
    return group;
}

AgentPreference fromWire(const msg_cond_agent_pref& record, int extra)
{
    // The record supplies the id and the flag; extra comes from the caller alone.
    return AgentPreference{record.DbId(), extra, (record.PrefPf() & kPrefPfBit1) != 0};
}

msg_cond_agent_pref toWire(const Person& person)
{
    msg_cond_agent_pref record = agent_record(person.identity, false, person.name);
    record.SurnameUNI = person.surname;
    record.Mail = person.mail;
    record.UserTelUff = person.telUff;
    record.UserTelPer = person.telPer;
    record.UserCompany = person.company;
    record.UserDepartmentId = person.departmentId;
    record.UserDepartmentNameUNI = person.departmentName;
    record.SiglaH323 = person.siglaH323;
    record.Status = person.status;
    record.LastUpdate = person.lastUpdate;
    // The value is built from this one flag, so a Person carries no other bit of PrefPf back to
    // the record.
    record.PrefPf = person.prefPfBit2 ? kPrefPfBit2 : 0;
    return record;
}

msg_cond_agent_pref toWire(const GroupChat& group)
{
    msg_cond_agent_pref record = agent_record(group.identity, true, group.name);
    record.LastUpdate = group.lastUpdate;
    record.PrefPf = group.prefPfBit1 ? kPrefPfBit1 : 0;
    // The masks do not overlap, so the sum equals a bitwise or: permission1 with permission4 gives
    // 5, which toGroupChat reads back as the same two flags.
    record.GroupPermission = (group.permission1 ? kPermission1 : 0) + (group.permission2 ? kPermission2 : 0) +
                             (group.permission4 ? kPermission4 : 0);
    return record;
}

}  // namespace wire
}  // namespace orv
