// The fields of a body codec as JSON, and back.
//
// Texts are byte strings on the wire and need not be UTF-8, so a JSON text
// holds one character per byte, of the same number (U+0000 to U+00FF): the
// byte 0xA7 is "\u00a7".  Integers are numbers, booleans true or false, dates
// the microseconds since 1970 (UTC), lists arrays.
#pragma once

#include "message_serializer.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace msgtool {

using json = nlohmann::ordered_json;

// Input the tool cannot use (bad JSON, a value of the wrong JSON type).
struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

json text_to_json(const std::string& bytes);
std::string text_from_json(const json& value);

// Every field: the positional ones by position, then the named ones in
// declaration order, each under its wire name.
json fields_to_json(const message_serializer& codec);

// Sets the fields that `fields` (an object) names; the others keep their
// values.  A name the codec does not declare throws its orv_exception
// (code 5).
void fields_from_json(message_serializer& codec, const json& fields);

}  // namespace msgtool
