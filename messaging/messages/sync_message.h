// What the two participant-synchronisation messages share: the whiteboard
// and screen-sharing states and the list of users, which travels as one
// positional text "Su": the users' element texts joined by "$", or "=" for
// an empty list.  The two differ only in how a user's name travels inside
// its element: escaped text or Base64 of its bytes.
//
// The list text is escaped once more as a positional value, and decoding
// restores every token at once, so a name escaped inside its element comes
// back as a separator: a plain-form name holding "$" or the byte 0xA7 splits
// the list or the element and the body is refused.  Peers and recordings
// rely on this form; the Base64 form carries every name.
#pragma once

#include <string>
#include <vector>

#include "field_table.h"
#include "msg_m2m_sync_user.h"

#define ORV_SYNC_MESSAGE_FIELDS(POS, NAMED) \
    POS(W, 0, MPT_INT, -1)                  \
    POS(H, 1, MPT_INT, -1)

ORV_MESSAGE_FIELDS(sync_message, 3, false, ORV_SYNC_MESSAGE_FIELDS)

class sync_message : public orv_fields::sync_message {
public:
    std::string Encode() const override;
    // Fills "W" and "H", then replaces the list.  A body of the wrong shape
    // changes nothing; a user element that fails throws at once and leaves
    // the users before it in the list.
    void Decode(const std::string& body) override;

protected:
    explicit sync_message(bool base64_names);
    sync_message(const sync_message& other);
    sync_message& operator=(const sync_message& other);
    ~sync_message() override;

private:
    static const std::string& su_wire_name();

    std::vector<msg_m2m_sync_user> users_;
    bool base64_names_;

public:
    // The users, in the order they were added or decoded.
    std::vector<msg_m2m_sync_user>& Su;
};
