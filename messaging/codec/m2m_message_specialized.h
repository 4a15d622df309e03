// The base class of every message class: owns the body codec, configured
// with the protocol's separators and escapes, and turns the message into its
// body text and back.
#pragma once

#include "message_serializer.h"

#include <string>

class TM2MMessageSpecialized {
public:
    TM2MMessageSpecialized(int positionalCount, bool extendedAllowed);
    virtual ~TM2MMessageSpecialized();

    // Elements joined by "$", named pairs in byte order of their names.
    virtual std::string Encode() const;
    // Cuts the text at "$"; fields the text does not carry keep their values.
    virtual void Decode(const std::string& text);

protected:
    // Copies the codec with every field and value; a derived class binds its
    // own properties (they find their fields by name).
    TM2MMessageSpecialized(const TM2MMessageSpecialized&) = default;
    TM2MMessageSpecialized& operator=(const TM2MMessageSpecialized&) = default;

    message_serializer serializer;
};
