// One typed field of a message body or record: its kind, wire name, place
// (positional index or named) and current value.
#pragma once

#include "orv_property.h"
#include "orv_time_point.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

class message_serializer;

// The text form of a field in a body.  The value each kind needs is noted.
enum MessageParameterType : std::int32_t {
    MPT_INT = 0,                 // int: decimal
    MPT_INT64 = 1,               // long long: decimal
    MPT_BOOL = 2,                // bool: "1" or "0"
    MPT_STRING = 3,              // string: the text, escaped
    MPT_BASE64 = 4,              // string: Base64 of its bytes, escaped
    MPT_DATE_DASH = 5,           // time point: YYYY-MM-DD hh-mm-ss-mmm
    MPT_DATE_UTC = 6,            // time point: YYYY-MM-DD hh:mm:ss.mmmZ
    MPT_DATE_MINUTE = 7,         // time point: YYYY-MM-DD hh-mm
    MPT_INT_LIST = 8,            // vector<int>: decimal items
    MPT_INT_LIST_HEX_ITEMS = 9,  // vector<int>: each item's decimal text in hexadecimal
    MPT_STRING_LIST_HEX = 10,    // vector<string>: each item's bytes in hexadecimal
    MPT_STRING_LIST = 11,        // vector<string>: the items as they are
    MPT_INT_LIST_HEX = 12,       // vector<int>: the joined decimal list in hexadecimal
};

// Created with `new` by the owner of a serializer and handed to it: each
// typed constructor registers the parameter with the serializer, which owns
// it from then on.  When the serializer refuses it, the constructor throws
// the serializer's orv_exception and nothing is registered.
//
// Typed reads never convert: reading a type the value does not hold throws
// std::bad_variant_access.  Writes never fail on a type: the value then
// holds the written type.
class message_parameter {
public:
    using value_type = std::variant<int, long long, bool, std::string, orv_time_point,
                                    std::vector<int>, std::vector<std::string>>;

    message_parameter();

    message_parameter(message_serializer& s, MessageParameterType kind, unsigned index, std::string name, int value);
    message_parameter(message_serializer& s, MessageParameterType kind, std::string name, int value);
    message_parameter(message_serializer& s, MessageParameterType kind, unsigned index, std::string name, long long value);
    message_parameter(message_serializer& s, MessageParameterType kind, std::string name, long long value);
    message_parameter(message_serializer& s, MessageParameterType kind, unsigned index, std::string name, bool value);
    message_parameter(message_serializer& s, MessageParameterType kind, std::string name, bool value);
    message_parameter(message_serializer& s, MessageParameterType kind, unsigned index, std::string name, const std::string& value);
    message_parameter(message_serializer& s, MessageParameterType kind, std::string name, const std::string& value);
    // A text literal is a string, not a bool.
    message_parameter(message_serializer& s, MessageParameterType kind, unsigned index, std::string name, const char* value);
    message_parameter(message_serializer& s, MessageParameterType kind, std::string name, const char* value);
    message_parameter(message_serializer& s, MessageParameterType kind, unsigned index, std::string name, orv_time_point value);
    message_parameter(message_serializer& s, MessageParameterType kind, std::string name, orv_time_point value);
    message_parameter(message_serializer& s, MessageParameterType kind, unsigned index, std::string name,
                      std::string list_separator, const std::vector<int>& value);
    message_parameter(message_serializer& s, MessageParameterType kind, std::string name,
                      std::string list_separator, const std::vector<int>& value);
    message_parameter(message_serializer& s, MessageParameterType kind, unsigned index, std::string name,
                      std::string list_separator, const std::vector<std::string>& value);
    message_parameter(message_serializer& s, MessageParameterType kind, std::string name,
                      std::string list_separator, const std::vector<std::string>& value);

    message_parameter(const message_parameter&) = delete;
    // Copies every data field; the properties stay bound to this parameter
    // and its registration does not change.
    message_parameter& operator=(const message_parameter& source);

    int& GetInt();
    long long& GetInt64();
    bool& GetBool();
    // While the raw-text flag is set, the raw text, whatever the value holds.
    std::string& GetString();
    orv_time_point& GetDate();
    std::vector<int>& GetIntList();
    std::vector<std::string>& GetStringList();

    void Set(int value);
    void Set(long long value);
    void Set(bool value);
    void Set(const std::string& value);
    void Set(const char* value) { Set(std::string(value)); }
    void Set(orv_time_point value);
    void Set(const std::vector<int>& value);
    void Set(const std::vector<std::string>& value);

    // Which alternative the value holds (0 int ... 6 vector<string>).
    std::size_t held_alternative() const { return value_.index(); }

private:
    friend class message_serializer;

    template <class T>
    T& get();
    template <class T>
    void put(T value);
    template <class V>
    void init(MessageParameterType kind, bool positional, unsigned index, std::string name,
              std::string list_separator, V&& value, message_serializer& s);
    void bind_properties();

    MessageParameterType kind_ = MPT_INT;
    std::string list_separator_;
    std::string raw_text_;
    bool positional_ = false;
    unsigned index_ = 0;
    std::string name_;
    bool use_raw_text_ = false;
    value_type value_{0};

public:
    orv_read_only_property<MessageParameterType> Kind{&kind_};
    orv_read_only_property<bool> Positional{&positional_};
    orv_property<unsigned> Index{&index_};
    orv_read_only_property<std::string> Name{&name_};
    orv_read_only_property<std::string> ListSeparator{&list_separator_};
    orv_property<int> IntValue;
    orv_property<long long> Int64Value;
    orv_property<bool> BoolValue;
    orv_property<std::string> StringValue;
    orv_property<orv_time_point> DateValue;
    orv_property<std::vector<int>> IntListValue;
    orv_property<std::vector<std::string>> StringListValue;
    orv_property<bool> UseRawText{&use_raw_text_};
};
