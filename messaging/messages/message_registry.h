// The registry of message classes: for a message type id, the class that
// reads and writes its body, with factories for a default object and for an
// object decoded from a body.
#pragma once

#include <memory>
#include <span>
#include <string>

class TM2MMessageSpecialized;

namespace orv::messages {

struct message_class {
    int type_id;
    const char* class_name;  // "TMessageM2M_AUTH_REQ_4"
    // A message holding its declared defaults.
    std::unique_ptr<TM2MMessageSpecialized> (*make)();
    // A message decoded from a body; throws what the class's text
    // constructor throws, leaving nothing behind.
    std::unique_ptr<TM2MMessageSpecialized> (*decode)(const std::string& body);
};

// The class of a type id, or null when the library has none for it (any
// int is accepted, a frame's type byte included).
const message_class* find_message_class(int type_id);

// Every registered class, in ascending order of type id.
std::span<const message_class> message_classes();

}  // namespace orv::messages
