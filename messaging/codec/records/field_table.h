// The one form shared by every record and every message class: a typed view
// on a message_serializer, described by a table of its fields.
//
// A class writes its fields once, as a field-list macro of rows, such as
// (line continuations left out)
//
//     #define msg_m2m_delegate_element_FIELDS(POS, NAMED)
//         POS(UserId, 0, MPT_INT, -1)
//         POS(Funz,   1, MPT_INT, -1)
//
// POS(name, position, kind, default) declares a positional field and
// NAMED(name, kind, default) a field of the named (extended) part; list kinds
// put their list separator before the default.  The generators below turn
// that table into
//   - one public orv_property member per field, named as its wire name;
//   - a nested `wire` struct whose functions return the wire names
//     (`wire::UserId()`), the names the properties are bound by;
//   - a default constructor that binds every property to this object's
//     serializer and then declares every field with its default;
//   - a copy constructor that copies the serializer and binds fresh
//     properties to the copy, and a copy assignment that assigns the
//     serializer only (the properties stay bound to their own object).
//
// The generated class is a base: the class proper derives from it and adds
// what its own form needs (constructor from text, Encode/Decode, list
// members).  Its implicit copy operations then copy the generated base
// correctly and any list member by value.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "message_parameter.h"
#include "message_serializer.h"
#include "m2m_message_specialized.h"
#include "message_serializer_operator.h"
#include "orv_property.h"

namespace orv::fields {

using time_point = orv_time_point;

// The value type that a kind's field holds, and so the type of its property.
template <MessageParameterType Kind>
struct kind_traits;

template <> struct kind_traits<MPT_INT> { using type = int; };
template <> struct kind_traits<MPT_INT64> { using type = long long; };
template <> struct kind_traits<MPT_BOOL> { using type = bool; };
template <> struct kind_traits<MPT_STRING> { using type = std::string; };
template <> struct kind_traits<MPT_BASE64> { using type = std::string; };
template <> struct kind_traits<MPT_DATE_DASH> { using type = time_point; };
template <> struct kind_traits<MPT_DATE_UTC> { using type = time_point; };
template <> struct kind_traits<MPT_DATE_MINUTE> { using type = time_point; };
template <> struct kind_traits<MPT_INT_LIST> { using type = std::vector<int>; };
template <> struct kind_traits<MPT_INT_LIST_HEX_ITEMS> { using type = std::vector<int>; };
template <> struct kind_traits<MPT_STRING_LIST_HEX> { using type = std::vector<std::string>; };
template <> struct kind_traits<MPT_STRING_LIST> { using type = std::vector<std::string>; };
template <> struct kind_traits<MPT_INT_LIST_HEX> { using type = std::vector<int>; };

template <MessageParameterType Kind>
using value_of = typename kind_traits<Kind>::type;

template <class T>
inline constexpr bool is_list = std::is_same_v<T, std::vector<int>> || std::is_same_v<T, std::vector<std::string>>;

// Binds a property to the field of that wire name in `codec`.  The function
// objects hold only two pointers (the serializer, and the name, which lives
// in a function-local constant of the owner's `wire` struct), so they fit in
// std::function's own storage and binding allocates nothing.
template <class T>
void bind(orv_property<T>& property, message_serializer& codec, const std::string& name)
{
    message_serializer* const s = &codec;
    const std::string* const n = &name;
    property.bind(
        [s, n]() -> T& {
            if constexpr (std::is_same_v<T, int>)
                return s->GetInt(*n);
            else if constexpr (std::is_same_v<T, long long>)
                return s->GetInt64(*n);
            else if constexpr (std::is_same_v<T, bool>)
                return s->GetBool(*n);
            else if constexpr (std::is_same_v<T, std::string>)
                return s->GetString(*n);
            else if constexpr (std::is_same_v<T, time_point>)
                return s->GetDate(*n);
            else if constexpr (std::is_same_v<T, std::vector<int>>)
                return s->GetIntList(*n);
            else
                return s->GetStringList(*n);
        },
        [s, n](T value) { s->Set(*n, std::move(value)); });
}

// Declares one field.  The default is converted to the kind's value type
// here, so that a field always holds the value type its kind reads (a 64-bit
// field declared with the literal 0 still holds a long long).  The serializer
// owns the parameter as soon as its constructor has registered it; a refused
// declaration throws from that constructor and the new-expression frees it.
template <MessageParameterType Kind>
void declare(message_serializer& codec, unsigned position, const std::string& name, value_of<Kind> value)
{
    static_assert(!is_list<value_of<Kind>>, "a list field needs its list separator");
    new message_parameter(codec, Kind, position, name, std::move(value));
}

template <MessageParameterType Kind>
void declare(message_serializer& codec, const std::string& name, value_of<Kind> value)
{
    static_assert(!is_list<value_of<Kind>>, "a list field needs its list separator");
    new message_parameter(codec, Kind, name, std::move(value));
}

template <MessageParameterType Kind>
void declare(message_serializer& codec, unsigned position, const std::string& name, std::string separator,
             const value_of<Kind>& value)
{
    static_assert(is_list<value_of<Kind>>, "only list fields take a list separator");
    new message_parameter(codec, Kind, position, name, std::move(separator), value);
}

template <MessageParameterType Kind>
void declare(message_serializer& codec, const std::string& name, std::string separator, const value_of<Kind>& value)
{
    static_assert(is_list<value_of<Kind>>, "only list fields take a list separator");
    new message_parameter(codec, Kind, name, std::move(separator), value);
}

// The shape of a serializer: everything its constructor takes.
struct shape {
    int positional_count;
    bool extended_allowed;
    bool escaping;
    std::array<std::string, 4> separators;
    std::string pair_separator;
    std::string name_value_separator;
    std::array<std::string, 4> escapes;
    std::string pair_escape;
    std::string name_value_escape;

    message_serializer make() const
    {
        return message_serializer(positional_count, extended_allowed, escaping, separators, pair_separator,
                                  name_value_separator, escapes, pair_escape, name_value_escape);
    }
};

// The standard set of every message class and of most records: separators
// "$", 0xA7, "~", 0xA3 with their escape tokens, "?" and "=", escaping on.
shape standard_shape(int positional_count, bool extended_allowed);

}  // namespace orv::fields

// ---- Row expanders (internal to the generators) ----------------------------

#define ORV_FIELDS_PROPERTY_POS(name, position, kind, ...) \
    orv_property<::orv::fields::value_of<kind>> name;
#define ORV_FIELDS_PROPERTY_NAMED(name, kind, ...) \
    orv_property<::orv::fields::value_of<kind>> name;

// A wire name is a function-local constant, made on first use, so that an
// object built during static initialisation finds its names ready.
#define ORV_FIELDS_WIRE(name)                                                      \
    static const std::string& name()                                               \
    {                                                                              \
        static const std::string text{#name};                                      \
        return text;                                                               \
    }
#define ORV_FIELDS_WIRE_POS(name, ...) ORV_FIELDS_WIRE(name)
#define ORV_FIELDS_WIRE_NAMED(name, ...) ORV_FIELDS_WIRE(name)

#define ORV_FIELDS_BIND_POS(name, ...) ::orv::fields::bind(this->name, orv_fields_codec, wire::name());
#define ORV_FIELDS_BIND_NAMED(name, ...) ::orv::fields::bind(this->name, orv_fields_codec, wire::name());

#define ORV_FIELDS_DECLARE_POS(name, position, kind, ...) \
    ::orv::fields::declare<kind>(orv_fields_codec, position, wire::name(), __VA_ARGS__);
#define ORV_FIELDS_DECLARE_NAMED(name, kind, ...) \
    ::orv::fields::declare<kind>(orv_fields_codec, wire::name(), __VA_ARGS__);

// Declares every field of TABLE in the serializer `codec`, with the wire names
// of the class in scope (used by records that need a second serializer of
// the same fields).
#define ORV_FIELDS_DECLARE_ALL(TABLE, codec)                                       \
    do {                                                                           \
        [[maybe_unused]] message_serializer& orv_fields_codec = (codec);           \
        TABLE(ORV_FIELDS_DECLARE_POS, ORV_FIELDS_DECLARE_NAMED)                    \
    } while (false)

// ---- Message classes --------------------------------------------------------

// Declares `orv_fields::Name`, the generated base of the message class Name:
// TM2MMessageSpecialized(POSITIONAL, EXTENDED) plus one property per row of
// TABLE.  Goes in the class's header, before the class.
#define ORV_MESSAGE_FIELDS(Name, POSITIONAL, EXTENDED, TABLE)                      \
    namespace orv_fields {                                                         \
    class Name : public TM2MMessageSpecialized {                                   \
    public:                                                                        \
        struct wire {                                                              \
            TABLE(ORV_FIELDS_WIRE_POS, ORV_FIELDS_WIRE_NAMED)                      \
        };                                                                         \
        static constexpr int positional_count = (POSITIONAL);                      \
        static constexpr bool extended_allowed = (EXTENDED);                       \
                                                                                   \
        TABLE(ORV_FIELDS_PROPERTY_POS, ORV_FIELDS_PROPERTY_NAMED)                  \
                                                                                   \
    protected:                                                                     \
        Name();                                                                    \
        Name(const Name& other);                                                   \
        Name& operator=(const Name& other);                                        \
        ~Name() override;                                                          \
                                                                                   \
    private:                                                                       \
        void bind_properties();                                                    \
    };                                                                             \
    }

// Defines what ORV_MESSAGE_FIELDS declared.  Goes in the class's source file.
#define ORV_DEFINE_MESSAGE_FIELDS(Name, TABLE)                                     \
    namespace orv_fields {                                                         \
    Name::Name() : TM2MMessageSpecialized(positional_count, extended_allowed)      \
    {                                                                              \
        bind_properties();                                                         \
        ORV_FIELDS_DECLARE_ALL(TABLE, serializer);                                 \
    }                                                                              \
    Name::Name(const Name& other) : TM2MMessageSpecialized(other)                  \
    {                                                                              \
        bind_properties();                                                         \
    }                                                                              \
    Name& Name::operator=(const Name& other)                                       \
    {                                                                              \
        TM2MMessageSpecialized::operator=(other);                                  \
        return *this;                                                              \
    }                                                                              \
    Name::~Name() = default;                                                       \
    void Name::bind_properties()                                                   \
    {                                                                              \
        [[maybe_unused]] message_serializer& orv_fields_codec = serializer;        \
        TABLE(ORV_FIELDS_BIND_POS, ORV_FIELDS_BIND_NAMED)                          \
    }                                                                              \
    }

// A message class of the common form: the generated fields, the base Encode
// and Decode, and the constructor and assignment from a body text.
#define ORV_MESSAGE_CLASS(Name, TYPE_ID, POSITIONAL, EXTENDED, TABLE)              \
    ORV_MESSAGE_FIELDS(Name, POSITIONAL, EXTENDED, TABLE)                          \
    class Name : public orv_fields::Name {                                         \
    public:                                                                        \
        static constexpr int type_id = (TYPE_ID);                                  \
        Name() = default;                                                          \
        explicit Name(const std::string& body) { Decode(body); }                   \
        Name(const Name&) = default;                                               \
        Name& operator=(const Name&) = default;                                    \
        Name& operator=(const std::string& body)                                   \
        {                                                                          \
            Decode(body);                                                          \
            return *this;                                                          \
        }                                                                          \
        ~Name() override = default;                                                \
    };

// ---- Records ----------------------------------------------------------------

// Declares `orv_fields::Name`, the generated base of the record Name: its
// serializer of shape SHAPE (an orv::fields::shape) and one property per row
// of TABLE.  `encode` and `decode` run the serializer with a level-0
// separator; the record's own Encode and Decode choose it.
#define ORV_RECORD_FIELDS(Name, SHAPE, TABLE)                                      \
    namespace orv_fields {                                                         \
    class Name {                                                                   \
    public:                                                                        \
        struct wire {                                                              \
            TABLE(ORV_FIELDS_WIRE_POS, ORV_FIELDS_WIRE_NAMED)                      \
        };                                                                         \
        static ::orv::fields::shape shape() { return SHAPE; }                      \
                                                                                   \
    protected:                                                                     \
        message_serializer codec_;                                                 \
                                                                                   \
    public:                                                                        \
        TABLE(ORV_FIELDS_PROPERTY_POS, ORV_FIELDS_PROPERTY_NAMED)                  \
                                                                                   \
    protected:                                                                     \
        Name();                                                                    \
        Name(const Name& other);                                                   \
        Name& operator=(const Name& other);                                        \
        ~Name();                                                                   \
                                                                                   \
        std::string encode(const std::string& separator) const                     \
        {                                                                          \
            return codec_.Encode(separator, false);                                \
        }                                                                          \
        void decode(const std::string& text, const std::string& separator)         \
        {                                                                          \
            codec_.Decode(text, separator);                                        \
        }                                                                          \
                                                                                   \
    private:                                                                       \
        void bind_properties();                                                    \
    };                                                                             \
    }

#define ORV_DEFINE_RECORD_FIELDS(Name, TABLE)                                      \
    namespace orv_fields {                                                         \
    Name::Name() : codec_(shape().make())                                          \
    {                                                                              \
        bind_properties();                                                         \
        ORV_FIELDS_DECLARE_ALL(TABLE, codec_);                                     \
    }                                                                              \
    Name::Name(const Name& other) : codec_(other.codec_)                           \
    {                                                                              \
        bind_properties();                                                         \
    }                                                                              \
    Name& Name::operator=(const Name& other)                                       \
    {                                                                              \
        if (this != &other)                                                        \
            codec_ = other.codec_;                                                 \
        return *this;                                                              \
    }                                                                              \
    Name::~Name() = default;                                                       \
    void Name::bind_properties()                                                   \
    {                                                                              \
        [[maybe_unused]] message_serializer& orv_fields_codec = codec_;            \
        TABLE(ORV_FIELDS_BIND_POS, ORV_FIELDS_BIND_NAMED)                          \
    }                                                                              \
    }

// A record of the common form: Encode() and Decode(text) with one fixed
// level-0 separator, and the constructor from text.
#define ORV_RECORD_CLASS(Name, SHAPE, SEPARATOR, TABLE)                            \
    ORV_RECORD_FIELDS(Name, SHAPE, TABLE)                                          \
    class Name : public orv_fields::Name {                                         \
    public:                                                                        \
        Name() = default;                                                          \
        explicit Name(const std::string& text) { Decode(text); }                   \
        Name(const Name&) = default;                                               \
        Name& operator=(const Name&) = default;                                    \
        ~Name() = default;                                                         \
        std::string Encode() const { return encode(SEPARATOR); }                   \
        void Decode(const std::string& text) { decode(text, SEPARATOR); }          \
    };
