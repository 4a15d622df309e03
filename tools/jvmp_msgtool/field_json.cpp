#include "field_json.h"

#include "message_parameter.h"

#include <chrono>
#include <vector>

namespace msgtool {
namespace {

// Which alternative of message_parameter::value_type a field holds.
enum held { held_int, held_int64, held_bool, held_text, held_date, held_int_list, held_text_list };

json value_to_json(message_parameter& field)
{
    switch (field.held_alternative()) {
    case held_int:
        return field.GetInt();
    case held_int64:
        return field.GetInt64();
    case held_bool:
        return field.GetBool();
    case held_text:
        return text_to_json(field.GetString());
    case held_date:
        return std::chrono::duration_cast<std::chrono::microseconds>(field.GetDate().time_since_epoch()).count();
    case held_int_list:
        return field.GetIntList();
    default: {
        json items = json::array();
        for (const std::string& item : field.GetStringList())
            items.push_back(text_to_json(item));
        return items;
    }
    }
}

template <class T>
T number(const json& value, const std::string& name)
{
    if (!value.is_number_integer())
        throw usage_error("field " + name + " takes an integer");
    return value.get<T>();
}

}  // namespace

json text_to_json(const std::string& bytes)
{
    std::string utf8;
    utf8.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

std::string text_from_json(const json& value)
{
    if (!value.is_string())
        throw usage_error("a text field takes a JSON text");
    const std::string& utf8 = value.get_ref<const std::string&>();
    std::string bytes;
    bytes.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            throw usage_error("a text holds a character above U+00FF");
        }
    }
    return bytes;
}

json fields_to_json(const message_serializer& codec)
{
    json fields = json::object();
    for (int i = 0; i < codec.positional_count(); ++i) {
        if (message_parameter* field = codec.positional_at(static_cast<unsigned>(i)))
            fields[field->Name()] = value_to_json(*field);
    }
    for (message_parameter* field : codec.extended_order())
        fields[field->Name()] = value_to_json(*field);
    return fields;
}

void fields_from_json(message_serializer& codec, const json& fields)
{
    if (!fields.is_object())
        throw usage_error("the fields are a JSON object");
    for (const auto& [name, value] : fields.items()) {
        message_parameter* field = codec.GetParamByName(name);
        if (field == nullptr) {
            codec.Set(name, 0);  // throws the codec's own refusal
            continue;
        }
        switch (field->held_alternative()) {
        case held_int:
            codec.Set(name, number<int>(value, name));
            break;
        case held_int64:
            codec.Set(name, number<long long>(value, name));
            break;
        case held_bool:
            if (!value.is_boolean())
                throw usage_error("field " + name + " takes true or false");
            codec.Set(name, value.get<bool>());
            break;
        case held_text:
            codec.Set(name, text_from_json(value));
            break;
        case held_date:
            codec.Set(name, orv_time_point(std::chrono::microseconds(number<long long>(value, name))));
            break;
        case held_int_list: {
            if (!value.is_array())
                throw usage_error("field " + name + " takes an array");
            std::vector<int> items;
            for (const json& item : value)
                items.push_back(number<int>(item, name));
            codec.Set(name, items);
            break;
        }
        default: {
            if (!value.is_array())
                throw usage_error("field " + name + " takes an array");
            std::vector<std::string> items;
            for (const json& item : value)
                items.push_back(text_from_json(item));
            codec.Set(name, items);
            break;
        }
        }
    }
}

}  // namespace msgtool
