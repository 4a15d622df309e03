// The agent chat's model: what the host keeps of chat notifications,
// messages, synchronisation states, departments, device tokens, contacts and
// group chats.  Plain copyable values; the chat conversions (chat_conversion.h)
// fill them from the chat's records and back.  Fields named after a number
// take the value of the record's property at that place.
#pragma once

#include <string>
#include <vector>

#include "conference_model.h"

namespace orv {

// What a chat notification carries (its properties 1 and 4 are not kept).
struct ChatReceipt {
    int notify0 = -1;
    int notify2 = -1;
    int notify3 = -1;
    std::string notify5;
    std::string notify6;
    std::string notify7;
    std::string notify8;
    int notify9 = -1;
    int notify10 = 0;
    std::string notify11;
    std::string notify12;
    std::string notify13;
    std::string notify14;
};

// A chat message: the notification part, then the message's own properties
// counted from 0 after it (its properties 10 and 18 are not kept).
struct ChatMessage : ChatReceipt {
    // A member that an event message names.
    struct EventMember {
        int id = 0;
        std::string text1;
        std::string text2;
    };

    // Kinds 20 to 28 are events.
    static constexpr int kFirstEventKind = 20;
    static constexpr int kLastEventKind = 28;

    int type = 0;
    std::string text;
    bool chat2 = false;
    std::string chat3 = "0.0";
    std::string chat4 = "0.0";
    std::string chat5 = "0.0";
    std::string chat6;
    std::string chat7;
    std::string chat8;
    std::string chat9;
    std::string chat11;
    long long chat12 = 0;
    std::string chat13;
    std::string chat14;
    int chat15 = 0;
    std::vector<int> chat16;
    int chat17 = -1;
    bool chatFlag = false;
    std::vector<EventMember> events;

    // The members of an event text: pieces separated by the section sign
    // (UTF-8 0xC2 0xA7), each "id$Base64$Base64".  A piece that is not of
    // that form is left out.
    static std::vector<EventMember> eventMembersOf(const std::string& text);
};

struct ChatSyncFlag {
    int sn = -1;
    int msgFlag = 0;
};

struct ChatSync {
    int sync0 = 0;
    int sync1 = 0;
    int sync2 = 0;
    std::string sync3;
    long long sync4 = 0;
    long long sync5 = 0;
    long long sync6 = 0;
    int sync7 = 0;
};

struct Department {
    int dep0 = 0;
    std::string dep1;
    int dep2 = 0;
    int dep3 = 0;
    int dep4 = 0;
    std::string dep5;
};

// A device token (the record's property 2 is not kept).
struct DeviceToken {
    int token0 = 0;
    std::string token1;
    long long token3 = 0;
    int token4 = 0;
    std::string token5;
    std::string token6;
    std::string token7;
    long long token8 = 0;
    long long token9 = 0;
    int token10 = 0;
};

// A chat contact.
struct Person {
    UserIdentity identity;
    std::string name;
    std::string surname;
    std::string mail;
    std::string telUff;
    std::string telPer;
    std::string company;
    int departmentId = -1;
    std::string departmentName;
    std::string siglaH323;
    int status = 0;
    long long lastUpdate = 0;
    bool prefPfBit2 = false;
};

// A group chat.
struct GroupChat {
    UserIdentity identity;
    std::string name;
    bool permission1 = false;
    bool permission2 = false;
    bool permission4 = false;
    bool prefPfBit1 = false;
    long long lastUpdate = 0;
};

struct AgentPreference {
    int dbId = -1;
    int extra = 0;
    bool prefPfBit1 = false;
};

}  // namespace orv
