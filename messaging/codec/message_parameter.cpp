/*
 * Keeps one typed value in a variant and serves it through typed reads, typed writes and bound
 * properties. The typed constructors all end in init, which fills the fields, binds the properties
 * and, as its last step, registers the parameter with its serializer. A default-constructed
 * parameter skips registration; message_serializer::copy_from fills one by assignment and then
 * adds it itself. Reads go through get, which insists on the held type, and writes go through put,
 * which may change it.
 */
#include "message_parameter.h"

#include "message_serializer.h"

#include <utility>

// Belongs to no serializer yet and holds the int 0. Whoever creates it must free it or pass it to
// message_serializer::Add.
message_parameter::message_parameter()
{
    bind_properties();
}

// The lambdas capture this, so they hold only while the parameter stays at its address. That is
// why copy construction is deleted and why assignment leaves the properties out.
void message_parameter::bind_properties()
{
    IntValue.bind([this]() -> int& { return GetInt(); }, [this](int v) { Set(v); });
    Int64Value.bind([this]() -> long long& { return GetInt64(); }, [this](long long v) { Set(v); });
    BoolValue.bind([this]() -> bool& { return GetBool(); }, [this](bool v) { Set(v); });
    StringValue.bind([this]() -> std::string& { return GetString(); },
                     [this](std::string v) { Set(v); });
    DateValue.bind([this]() -> orv_time_point& { return GetDate(); },
                   [this](orv_time_point v) { Set(v); });
    IntListValue.bind([this]() -> std::vector<int>& { return GetIntList(); },
                      [this](std::vector<int> v) { Set(v); });
    StringListValue.bind([this]() -> std::vector<std::string>& { return GetStringList(); },
                         [this](std::vector<std::string> v) { Set(v); });
}

// V picks the variant alternative: an int argument is held as int, a long long as long long, a
// bool as bool. A wrong argument type shows up later, as std::bad_variant_access on a typed read.
template <class V>
void message_parameter::init(MessageParameterType kind, bool positional, unsigned index,
                             std::string name, std::string list_separator, V&& value,
                             message_serializer& s)
{
    kind_ = kind;
    list_separator_ = std::move(list_separator);
    positional_ = positional;
    // For a named field the 0 is provisional; Add replaces it with the field's place in
    // declaration order.
    index_ = positional ? index : 0;
    name_ = std::move(name);
    value_ = std::forward<V>(value);
    bind_properties();
    // Has to come last, because Add reads name_, positional_ and index_ to check and file the
    // parameter. If it throws, the constructor fails and the new expression releases the memory,
    // so the serializer must not have kept the pointer.
    s.Add(this, false);
}

// Defines the positional and the named constructor for one value type. ValueArg is separate from
// ValueParam so that an argument can be converted on its way to init.
#define ORV_PARAMETER_CONSTRUCTORS(ValueParam, ValueArg)                                                          \
    message_parameter::message_parameter(message_serializer& s, MessageParameterType kind, unsigned index,        \
                                         std::string name, ValueParam)                                            \
    {                                                                                                             \
        init(kind, true, index, std::move(name), {}, ValueArg, s);                                                \
    }                                                                                                             \
    message_parameter::message_parameter(message_serializer& s, MessageParameterType kind, std::string name,      \
                                         ValueParam)                                                              \
    {                                                                                                             \
        init(kind, false, 0, std::move(name), {}, ValueArg, s);                                                   \
    }

// In the const char* pair a null pointer becomes an empty string, since building a std::string
// from null is undefined.
ORV_PARAMETER_CONSTRUCTORS(int value, value)
ORV_PARAMETER_CONSTRUCTORS(long long value, value)
ORV_PARAMETER_CONSTRUCTORS(bool value, value)
ORV_PARAMETER_CONSTRUCTORS(const std::string& value, value)
ORV_PARAMETER_CONSTRUCTORS(const char* value, std::string(value != nullptr ? value : ""))
ORV_PARAMETER_CONSTRUCTORS(orv_time_point value, value)
#undef ORV_PARAMETER_CONSTRUCTORS

message_parameter::message_parameter(message_serializer& s, MessageParameterType kind, unsigned index,
                                     std::string name, std::string list_separator,
                                     const std::vector<int>& value)
{
    init(kind, true, index, std::move(name), std::move(list_separator), value, s);
}

message_parameter::message_parameter(message_serializer& s, MessageParameterType kind, std::string name,
                                     std::string list_separator, const std::vector<int>& value)
{
    init(kind, false, 0, std::move(name), std::move(list_separator), value, s);
}

message_parameter::message_parameter(message_serializer& s, MessageParameterType kind, unsigned index,
                                     std::string name, std::string list_separator,
                                     const std::vector<std::string>& value)
{
    init(kind, true, index, std::move(name), std::move(list_separator), value, s);
}

message_parameter::message_parameter(message_serializer& s, MessageParameterType kind, std::string name,
                                     std::string list_separator, const std::vector<std::string>& value)
{
    init(kind, false, 0, std::move(name), std::move(list_separator), value, s);
}

// The serializer's maps are keyed by name and index and do not follow this assignment, so
// copy_from assigns first and calls Add afterwards.
message_parameter& message_parameter::operator=(const message_parameter& source)
{
    if (this == &source)
        return *this;
    kind_ = source.kind_;
    list_separator_ = source.list_separator_;
    raw_text_ = source.raw_text_;
    positional_ = source.positional_;
    index_ = source.index_;
    name_ = source.name_;
    use_raw_text_ = source.use_raw_text_;
    value_ = source.value_;
    return *this;
}

template <class T>
T& message_parameter::get()
{
    return std::get<T>(value_);
}

// Writing the held type assigns in place, so references from earlier reads stay valid. Writing
// another type destroys the old value and leaves such references dangling.
template <class T>
void message_parameter::put(T value)
{
    if (auto* held = std::get_if<T>(&value_))
        *held = std::move(value);
    else
        value_.emplace<T>(std::move(value));
}

int& message_parameter::GetInt() { return get<int>(); }
long long& message_parameter::GetInt64() { return get<long long>(); }
bool& message_parameter::GetBool() { return get<bool>(); }
orv_time_point& message_parameter::GetDate() { return get<orv_time_point>(); }
std::vector<int>& message_parameter::GetIntList() { return get<std::vector<int>>(); }
std::vector<std::string>& message_parameter::GetStringList() { return get<std::vector<std::string>>(); }

// Writes still go to value_, so with the flag set a Set(string) is not visible here until the flag
// is cleared.
std::string& message_parameter::GetString()
{
    if (use_raw_text_)
        return raw_text_;
    return get<std::string>();
}

// The overload decides the held type, not kind_: Set(5) on an MPT_INT64 field stores an int, and
// the next GetInt64 throws.
void message_parameter::Set(int value) { put(value); }
void message_parameter::Set(long long value) { put(value); }
void message_parameter::Set(bool value) { put(value); }
void message_parameter::Set(const std::string& value) { put(value); }
void message_parameter::Set(orv_time_point value) { put(value); }
void message_parameter::Set(const std::vector<int>& value) { put(value); }
void message_parameter::Set(const std::vector<std::string>& value) { put(value); }
