// Conversion between the agent chat's records and the chat model.  Each
// function reads the typed properties of its argument once, in field order,
// and copies the values unchanged; a property that cannot be read throws,
// and nothing is returned then.
#pragma once

#include "chat_model.h"

class TMessageCOND_CHAT;
class TMessageCOND_CHAT_NOTIFY;
class msg_cond_agent_pref;
class msg_cond_chat_sync;
class msg_cond_chat_sync_small;
class msg_department;
class msg_device_token;

namespace orv::wire {

ChatReceipt fromWire(const TMessageCOND_CHAT_NOTIFY& notification);
// The event members are read from the text for the event kinds only.
ChatMessage fromWire(const TMessageCOND_CHAT& message);
ChatSync fromWire(const msg_cond_chat_sync& record);
ChatSyncFlag fromWire(const msg_cond_chat_sync_small& record);
msg_cond_chat_sync_small toWire(const ChatSyncFlag& flag);
Department fromWire(const msg_department& record);
DeviceToken fromWire(const msg_device_token& record);

// An agent record is a contact or a group chat ("UserGroup").  Only the
// Unicode forms of the names are carried.
bool isGroupChat(const msg_cond_agent_pref& record);
Person toPerson(const msg_cond_agent_pref& record);
GroupChat toGroupChat(const msg_cond_agent_pref& record);
AgentPreference fromWire(const msg_cond_agent_pref& record, int extra);
msg_cond_agent_pref toWire(const Person& person);
msg_cond_agent_pref toWire(const GroupChat& group);

}  // namespace orv::wire
