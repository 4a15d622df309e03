// The body codec: turns the typed fields of one message body, or of one
// record nested in a body, into a single text and back.
//
// A text is a fixed number of positional elements, then (when allowed) one
// last element of name=value pairs for the named fields.  Separators inside
// values travel as escape tokens.  Every failure is an orv_exception:
//   code 2  a refused field declaration (Add)
//   code 3  a positional field missing when encoding
//   code 4  a text that does not decode
//   code 5  access to a field by a name nobody declared
// Number parsing fails with the standard std::invalid_argument and
// std::out_of_range, as std::stoi does.
#pragma once

#include "message_parameter.h"
#include "separator_escape.h"

#include <array>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

class message_serializer {
public:
    message_serializer(int positionalCount, bool extendedAllowed, bool escaping,
                       std::array<std::string, 4> separators, std::string pairSeparator,
                       std::string nameValueSeparator, std::array<std::string, 4> escapes,
                       std::string pairEscape, std::string nameValueEscape);
    // Deep copies: every field with its kind, place, name and value.  The
    // owner's properties find fields by name, so they work on a copy as is.
    message_serializer(const message_serializer& source);
    message_serializer& operator=(const message_serializer& source);
    ~message_serializer();

    // Registers a field, which the serializer then owns.  Checks come before
    // any registration, so a refused field is held nowhere (its creator's
    // `new` releases it).  A named field gets its declaration rank as index
    // unless `copying`.
    void Add(message_parameter* parameter, bool copying);

    // An empty `positionalSeparator` means separator 0.  `declarationOrder`
    // false writes the named pairs in byte order of their names.
    std::string Encode(const std::string& positionalSeparator, bool declarationOrder) const;
    // Fills the declared fields from `text`.  A named field the text does not
    // mention keeps its value; a failure part-way leaves the fields decoded
    // before it changed.
    void Decode(const std::string& text, const std::string& positionalSeparator);

    std::string EncodeValue(message_parameter* parameter) const;
    void DecodeValue(message_parameter* parameter, const std::string& text);
    std::string EncodePositionalParameter(message_parameter* parameter) const;
    void DecodePositionalParameter(int index, const std::string& text);
    std::string EncodeExtendedParameter(message_parameter* parameter) const;
    void DecodeExtendedParameter(const std::string& pair);

    std::string Escape(std::string value, bool positional) const;
    std::string Unescape(std::string value, bool positional) const;

    // Null when no field bears the name.
    message_parameter* GetParamByName(const std::string& name) const;

    int& GetInt(const std::string& name) const;
    long long& GetInt64(const std::string& name) const;
    bool& GetBool(const std::string& name) const;
    std::string& GetString(const std::string& name) const;
    orv_time_point& GetDate(const std::string& name) const;
    std::vector<int>& GetIntList(const std::string& name) const;
    std::vector<std::string>& GetStringList(const std::string& name) const;

    void Set(const std::string& name, int value);
    void Set(const std::string& name, long long value);
    void Set(const std::string& name, bool value);
    void Set(const std::string& name, std::string value);
    void Set(const std::string& name, const char* value) { Set(name, std::string(value)); }
    void Set(const std::string& name, orv_time_point value);
    void Set(const std::string& name, const std::vector<int>& value);
    void Set(const std::string& name, const std::vector<std::string>& value);

    int positional_count() const { return positionalCount_; }
    bool extended_allowed() const { return extendedAllowed_; }
    // Read-only views for inspection (tests, diagnostics).
    std::size_t parameter_count() const { return parameters_.size(); }
    message_parameter* positional_at(unsigned index) const;
    const std::vector<message_parameter*>& extended_order() const { return extendedOrder_; }
    std::vector<std::string> extended_names() const;

private:
    // Appends the text of a value before escaping to raw; true when that
    // text travels escaped.
    bool AppendRawValue(message_parameter* parameter, std::string& raw) const;
    // The escape steps of a positional or a named value, held in steps.
    std::span<const escape_step> escape_steps(bool positional, std::array<escape_step, 6>& steps) const;
    message_parameter& field(const std::string& name) const;
    void copy_from(const message_serializer& source);
    void clear();
    const std::string& element_separator(const std::string& positionalSeparator) const;

    // Owns every field; the other three only point at them.
    std::map<std::string, std::unique_ptr<message_parameter>> parameters_;
    std::map<unsigned, message_parameter*> positional_;
    std::map<std::string, message_parameter*> extended_;
    std::vector<message_parameter*> extendedOrder_;

    int positionalCount_;
    bool extendedAllowed_;
    bool escaping_;
    std::array<std::string, 4> separators_;
    std::string pairSeparator_;
    std::string nameValueSeparator_;
    std::array<std::string, 4> escapes_;
    std::string pairEscape_;
    std::string nameValueEscape_;
};
