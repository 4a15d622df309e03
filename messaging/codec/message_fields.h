// Declares the fields of a message class or record from a table and binds
// each of its properties to the field of the same wire name.
//
// A message class then reads as its table:
//
//   class TMessageM2M_REC_CHAIN : public TM2MMessageSpecialized {
//   public:
//       orv_property<std::vector<std::string>> RecList;
//
//       TMessageM2M_REC_CHAIN() : TM2MMessageSpecialized(1, true)
//       {
//           message_fields::declare(*this, serializer, fields());
//       }
//       TMessageM2M_REC_CHAIN(const TMessageM2M_REC_CHAIN& o) : TMessageM2M_REC_CHAIN() { serializer = o.serializer; }
//       TMessageM2M_REC_CHAIN& operator=(const TMessageM2M_REC_CHAIN& o) { serializer = o.serializer; return *this; }
//
//   private:
//       static const message_fields::table<TMessageM2M_REC_CHAIN>& fields()
//       {
//           using F = message_fields::field<TMessageM2M_REC_CHAIN>;
//           static const message_fields::table<TMessageM2M_REC_CHAIN> rows{
//               F(&TMessageM2M_REC_CHAIN::RecList, MPT_STRING_LIST, "RecList", 0, {}, MessageSerializerOperator::MSG_DEL),
//           };
//           return rows;
//       }
//   };
//
// Copies need no rebinding: the properties find their field by name in the
// owner's own serializer, and assigning a serializer keeps its address.
#pragma once

#include "deployment_text.h"
#include "message_parameter.h"
#include "message_serializer.h"
#include "orv_property.h"

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace message_fields {

// The position of a named (extended) field.
inline constexpr int named = -1;

namespace detail {

template <class T>
T& read(message_serializer& s, const std::string& name)
{
    if constexpr (std::is_same_v<T, int>)
        return s.GetInt(name);
    else if constexpr (std::is_same_v<T, long long>)
        return s.GetInt64(name);
    else if constexpr (std::is_same_v<T, bool>)
        return s.GetBool(name);
    else if constexpr (std::is_same_v<T, std::string>)
        return s.GetString(name);
    else if constexpr (std::is_same_v<T, orv_time_point>)
        return s.GetDate(name);
    else if constexpr (std::is_same_v<T, std::vector<int>>)
        return s.GetIntList(name);
    else
        return s.GetStringList(name);
}

template <class T>
void declare(message_serializer& s, MessageParameterType kind, const std::string& name, int position,
             const T& value, const std::string& list_separator)
{
    constexpr bool is_list = std::is_same_v<T, std::vector<int>> || std::is_same_v<T, std::vector<std::string>>;
    // The serializer owns the parameter from its construction on.
    if (position == named) {
        if constexpr (is_list)
            new message_parameter(s, kind, name, list_separator, value);
        else
            new message_parameter(s, kind, name, value);
    } else {
        const auto index = static_cast<unsigned>(position);
        if constexpr (is_list)
            new message_parameter(s, kind, index, name, list_separator, value);
        else
            new message_parameter(s, kind, index, name, value);
    }
}

}  // namespace detail

// Binds a property to the field of that wire name in `s`.
template <class T>
void bind(orv_property<T>& property, message_serializer& s, std::string name)
{
    property.bind([&s, name]() -> T& { return detail::read<T>(s, name); },
                  [&s, name](T value) { s.Set(name, std::move(value)); });
}

// One row: the owner's property, the field's kind, wire name, position (or
// `named`), default value and, for the list kinds, the list separator.
template <class Owner>
class field {
public:
    template <class T>
    field(orv_property<T> Owner::*property, MessageParameterType kind, std::string name, int position,
          std::type_identity_t<T> value, std::string list_separator = {})
        : name_(std::move(name)),
          declare_([kind, position, value = std::move(value), separator = std::move(list_separator)](
                       message_serializer& s, const std::string& name) {
              detail::declare<T>(s, kind, name, position, value, separator);
          }),
          bind_([property](Owner& owner, message_serializer& s, const std::string& name) {
              message_fields::bind(owner.*property, s, name);
          })
    {
    }

    // A text field whose default is a deployment setting, read each time
    // the field is declared.
    field(orv_property<std::string> Owner::*property, MessageParameterType kind, std::string name, int position,
          const deployment_text& value)
        : name_(std::move(name)),
          declare_([kind, position, &value](message_serializer& s, const std::string& name) {
              detail::declare<std::string>(s, kind, name, position, value.get(), std::string());
          }),
          bind_([property](Owner& owner, message_serializer& s, const std::string& name) {
              message_fields::bind(owner.*property, s, name);
          })
    {
    }

    const std::string& name() const { return name_; }
    void declare(message_serializer& s) const { declare_(s, name_); }
    void bind(Owner& owner, message_serializer& s) const { bind_(owner, s, name_); }

private:
    std::string name_;
    std::function<void(message_serializer&, const std::string&)> declare_;
    std::function<void(Owner&, message_serializer&, const std::string&)> bind_;
};

template <class Owner>
using table = std::vector<field<Owner>>;

// Binds every property of the table, then declares every field in table
// order (the order gives the named fields their indexes).
template <class Owner>
void declare(Owner& owner, message_serializer& s, const table<Owner>& rows)
{
    for (const field<Owner>& row : rows)
        row.bind(owner, s);
    for (const field<Owner>& row : rows)
        row.declare(s);
}

// Binds every property of the table to the fields already in `s`.
template <class Owner>
void bind(Owner& owner, message_serializer& s, const table<Owner>& rows)
{
    for (const field<Owner>& row : rows)
        row.bind(owner, s);
}

}  // namespace message_fields
