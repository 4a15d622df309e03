// The participant snapshot of a conference with the user names as Base64
// of their bytes (type 138), so that every name travels intact.
#pragma once

#include "sync_message.h"

class TMessageM2M_SYNC3 : public sync_message {
public:
    static constexpr int type_id = 138;

    TMessageM2M_SYNC3() : sync_message(true) {}
    explicit TMessageM2M_SYNC3(const std::string& body) : TMessageM2M_SYNC3() { Decode(body); }
    TMessageM2M_SYNC3(const TMessageM2M_SYNC3&) = default;
    TMessageM2M_SYNC3& operator=(const TMessageM2M_SYNC3&) = default;
    TMessageM2M_SYNC3& operator=(const std::string& body)
    {
        Decode(body);
        return *this;
    }
    ~TMessageM2M_SYNC3() override = default;
};
