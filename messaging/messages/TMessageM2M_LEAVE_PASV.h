// A passive (listen-only) participant leaving (type 89).  The body is the
// participant's record with the byte 0xA7 between its fields; the codec's one
// field, "FPasvUser", never reaches the wire.
#pragma once

#include "m2m_message_specialized.h"
#include "msg_m2m_suser_fep.h"
#include "orv_property.h"

#include <string>

class TMessageM2M_LEAVE_PASV : public TM2MMessageSpecialized {
public:
    static constexpr int type_id = 89;

    TMessageM2M_LEAVE_PASV();
    // Throws what Decode throws.
    explicit TMessageM2M_LEAVE_PASV(const std::string& body);
    TMessageM2M_LEAVE_PASV(const TMessageM2M_LEAVE_PASV& other);
    TMessageM2M_LEAVE_PASV& operator=(const TMessageM2M_LEAVE_PASV& other);
    TMessageM2M_LEAVE_PASV& operator=(const std::string& body)
    {
        Decode(body);
        return *this;
    }
    ~TMessageM2M_LEAVE_PASV() override;

    std::string Encode() const override;
    void Decode(const std::string& text) override;

private:
    msg_m2m_suser_fep pasv_user_;

public:
    // The leaving participant's record itself.
    orv_property<msg_m2m_suser_fep> PasvUser{&pasv_user_};
};
