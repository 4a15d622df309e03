// The participant snapshot of a conference with the user names as escaped
// text (type 23): whiteboard state, screen-sharing state and the users.
#pragma once

#include "sync_message.h"

class TMessageM2M_SYNC : public sync_message {
public:
    static constexpr int type_id = 23;

    TMessageM2M_SYNC() : sync_message(false) {}
    explicit TMessageM2M_SYNC(const std::string& body) : TMessageM2M_SYNC() { Decode(body); }
    TMessageM2M_SYNC(const TMessageM2M_SYNC&) = default;
    TMessageM2M_SYNC& operator=(const TMessageM2M_SYNC&) = default;
    TMessageM2M_SYNC& operator=(const std::string& body)
    {
        Decode(body);
        return *this;
    }
    ~TMessageM2M_SYNC() override = default;
};
