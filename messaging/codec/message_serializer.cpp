/*
 * Writes a set of declared, typed fields as one body text and reads such a text back into them.
 * The positional fields come first in index order; where named fields are allowed, one last
 * element holds them as name and value pairs. Encode collects the values, measures the result and
 * then writes it, while Decode splits the text, checks the element count and fills fields that
 * already exist. The parameters_ map owns the fields, and positional_, extended_ and
 * extendedOrder_ point into it, so Add and clear must keep all four in step. Fields have to be
 * declared before either direction is used.
 */
#include "message_serializer.h"

#include "date_converter.h"
#include "encode_utility.h"
#include "separator_escape.h"
#include "orv_algorithm.h"
#include "orv_exception.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

// Written for a list without items. Decoding accepts an empty text for the same thing.
const std::string kEmptyList = "=";
// Accepted by Decode as the last element when no named values follow; Encode leaves that element
// empty instead.
const std::string kNoNamedValues = "--";

// Being noreturn, it lets callers use a lookup result right after the check. The codes tell the
// stage: 2 declaring, 3 encoding, 4 decoding, 5 an unknown field name.
[[noreturn]] void fail(std::string text, int code)
{
    throw orv_exception(std::move(text), code);
}

// Callers pass only the three date kinds, so default stands for MPT_DATE_MINUTE. A new date kind
// needs a case here and in date_text, or it is silently treated as the minute form.
date_converter::DateType date_form(MessageParameterType kind)
{
    switch (kind) {
    case MPT_DATE_DASH:
        return date_converter::DashForm;
    case MPT_DATE_UTC:
        return date_converter::UtcForm;
    default:
        return date_converter::MinuteForm;
    }
}

// Returns the property itself so that encoding can read the text and decoding can assign it. It
// must select the same form as date_form, and the reference lives only as long as the converter.
orv_property<std::string>& date_text(date_converter& converter, MessageParameterType kind)
{
    switch (kind) {
    case MPT_DATE_DASH:
        return converter.DashText;
    case MPT_DATE_UTC:
        return converter.UtcText;
    default:
        return converter.MinuteText;
    }
}

std::vector<std::string> int_items(const std::vector<int>& values)
{
    std::vector<std::string> items;
    items.reserve(values.size());
    for (int v : values)
        items.push_back(std::to_string(v));
    return items;
}

}  // namespace

// separators[i] and escapes[i] belong together by position, and separators[0] is also the default
// element separator. positionalCount is a promise: indexes 0 to positionalCount - 1 must all be
// declared before Encode or Decode.
message_serializer::message_serializer(int positionalCount, bool extendedAllowed, bool escaping,
                                       std::array<std::string, 4> separators, std::string pairSeparator,
                                       std::string nameValueSeparator, std::array<std::string, 4> escapes,
                                       std::string pairEscape, std::string nameValueEscape)
    : positionalCount_(positionalCount),
      extendedAllowed_(extendedAllowed),
      escaping_(escaping),
      separators_(std::move(separators)),
      pairSeparator_(std::move(pairSeparator)),
      nameValueSeparator_(std::move(nameValueSeparator)),
      escapes_(std::move(escapes)),
      pairEscape_(std::move(pairEscape)),
      nameValueEscape_(std::move(nameValueEscape))
{
}

message_serializer::message_serializer(const message_serializer& source)
{
    copy_from(source);
}

// Without the self check, clear would destroy the fields about to be copied. Properties bound
// through message_fields look their field up by name and keep working afterwards, but references
// obtained from the Get methods before the assignment dangle.
message_serializer& message_serializer::operator=(const message_serializer& source)
{
    if (this != &source) {
        clear();
        copy_from(source);
    }
    return *this;
}

message_serializer::~message_serializer() = default;

// Drops the non-owning pointers before the map that owns the parameters. The separators, escapes
// and counts stay as they are.
void message_serializer::clear()
{
    positional_.clear();
    extended_.clear();
    extendedOrder_.clear();
    parameters_.clear();
}

// Expects a serializer without fields, as Add refuses a name that is already there. The settings
// are copied first because Add checks each field against positionalCount_ and extendedAllowed_.
void message_serializer::copy_from(const message_serializer& source)
{
    positionalCount_ = source.positionalCount_;
    extendedAllowed_ = source.extendedAllowed_;
    escaping_ = source.escaping_;
    separators_ = source.separators_;
    pairSeparator_ = source.pairSeparator_;
    nameValueSeparator_ = source.nameValueSeparator_;
    escapes_ = source.escapes_;
    pairEscape_ = source.pairEscape_;
    nameValueEscape_ = source.nameValueEscape_;

    for (const auto& [name, original] : source.parameters_) {
        auto copy = std::make_unique<message_parameter>();
        *copy = *original;
        // Passing true keeps the index_ copied from the source, which the sort below depends on.
        // If Add refuses the field, the unique_ptr still owns and frees it, hence the release only
        // afterwards.
        Add(copy.get(), true);
        copy.release();  // now owned by parameters_
    }
    // Two positional fields sharing an index: the copy keeps the one the
    // source encodes, not the first in name order.
    for (const auto& [index, original] : source.positional_)
        positional_[index] = parameters_.at(original->name_).get();
    // The loop added the fields in name order, so declaration order has to be restored. If "b" was
    // declared first (index 0) and "a" second (index 1), they arrive as a, b and leave as b, a.
    std::sort(extendedOrder_.begin(), extendedOrder_.end(),
              [](const message_parameter* a, const message_parameter* b) { return a->index_ < b->index_; });
}

// All checks run before the first change, so a refused parameter leaves the serializer untouched
// and remains the caller's. Once it is in parameters_, the serializer deletes it.
void message_serializer::Add(message_parameter* parameter, bool copying)
{
    const std::string& name = parameter->name_;
    if (parameters_.count(name) != 0)
        fail("Bad parameter declaration: duplicated [" + name + "]", 2);
    if (parameter->positional_) {
        // The sign is tested before the cast, because a negative count turned into unsigned would
        // be huge and let any index pass. With a count of 3, indexes 0 to 2 are accepted.
        if (positionalCount_ <= 0 || parameter->index_ >= static_cast<unsigned>(positionalCount_))
            fail("Bad positional parameter [" + name + "]", 2);
    } else if (!extendedAllowed_) {
        fail("Extended parameters not allowed", 2);
    }

    parameters_.emplace(name, std::unique_ptr<message_parameter>(parameter));
    if (parameter->positional_) {
        positional_.emplace(parameter->index_, parameter);  // the first one keeps a shared index
    } else {
        extended_.emplace(name, parameter);
        extendedOrder_.push_back(parameter);
        // The field was just appended, so its index is the new size minus one: the first named
        // field gets 0, the second 1.
        if (!copying)
            parameter->index_ = static_cast<unsigned>(extendedOrder_.size() - 1);
    }
}

// May return a reference to the argument itself, so the caller's string has to outlive the result.
const std::string& message_serializer::element_separator(const std::string& positionalSeparator) const
{
    return positionalSeparator.empty() ? separators_[0] : positionalSeparator;
}

message_parameter* message_serializer::positional_at(unsigned index) const
{
    const auto found = positional_.find(index);
    return found == positional_.end() ? nullptr : found->second;
}

// Gives the names in the order in which Encode writes them when declarationOrder is false.
std::vector<std::string> message_serializer::extended_names() const
{
    std::vector<std::string> names;
    for (const auto& [name, parameter] : extended_)
        names.push_back(name);
    return names;
}

// With two positional fields 5 and true, one named int A of 7 and the separators ";" and "=", the
// result is "5;1;A=7". A gap among the positional indexes throws code 3; a field whose value holds
// another type than its kind needs throws std::bad_variant_access.
std::string message_serializer::Encode(const std::string& positionalSeparator, bool declarationOrder) const
{
    const std::string& separator = element_separator(positionalSeparator);
    // The fields in the order they are written.
    std::vector<message_parameter*> fields;
    fields.reserve(static_cast<std::size_t>(positionalCount_) + extended_.size());
    for (int i = 0; i < positionalCount_; ++i) {
        message_parameter* parameter = positional_at(static_cast<unsigned>(i));
        if (parameter == nullptr)
            fail("Some positional parameter is missing", 3);
        fields.push_back(parameter);
    }
    if (extendedAllowed_) {
        if (declarationOrder) {
            fields.insert(fields.end(), extendedOrder_.begin(), extendedOrder_.end());
        } else {
            for (const auto& [name, parameter] : extended_)
                fields.push_back(parameter);
        }
    }

    // The values before escaping: a string field's is its own text, every
    // other one is written once into `raw`.
    struct Value {
        // npos marks a string field, whose text is read from the field directly. The others keep
        // an offset into raw rather than a view, because raw may reallocate while later values are
        // appended.
        std::size_t at = std::string::npos;
        std::size_t size = 0;
        bool escaped = true;
        bool plain = false;  // escaped, but holds no separator
    };
    std::vector<Value> values(fields.size());
    std::string raw;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (fields[k]->kind_ == MPT_STRING)
            continue;
        values[k].at = raw.size();
        values[k].escaped = AppendRawValue(fields[k], raw);
        values[k].size = raw.size() - values[k].at;
    }
    // Call this only once raw is complete, since the views it returns point into raw.
    auto text_of = [&](std::size_t k) {
        return values[k].at == std::string::npos ? std::string_view(fields[k]->GetString())
                                                  : std::string_view(raw).substr(values[k].at, values[k].size);
    };
    // escape_steps returns a span over these arrays, so they have to stay in scope as long as the
    // escapers are used. Named values need their own escaper because the pair and name-value
    // separators must be escaped in them as well.
    std::array<escape_step, 6> namedSteps{}, positionalSteps{};
    const separator_escaper named(escape_steps(false, namedSteps));
    const separator_escaper positional(escape_steps(true, positionalSteps));
    auto escaper_of = [&](std::size_t k) -> const separator_escaper& {
        return fields[k]->positional_ ? positional : named;
    };

    // Walked twice: once to size the text, once to write it in place.
    const std::size_t count = static_cast<std::size_t>(positionalCount_);
    // Both passes run through this one layout, so the measured size and the written text follow
    // the same sequence of pieces.
    auto walk = [&](auto&& plain, auto&& value) {
        for (std::size_t k = 0; k < count; ++k) {
            if (k != 0)
                plain(separator);
            value(k);
        }
        if (!extendedAllowed_)
            return;
        // Written even when there are no named fields: two positional values then give "5;1;",
        // whose empty last element makes up the count of three that Decode expects.
        if (count > 0)
            plain(separator);
        for (std::size_t k = count; k < fields.size(); ++k) {
            if (k != count)
                plain(pairSeparator_);
            plain(fields[k]->name_);
            plain(nameValueSeparator_);
            value(k);
        }
    };
    std::size_t size = 0;
    walk([&](std::string_view text) { size += text.size(); },
         [&](std::size_t k) {
             // Numbers, bools and dates are copied as they are, so their size needs no measuring.
             if (!values[k].escaped) {
                 size += text_of(k).size();
                 return;
             }
             const separator_escaper::measure m = escaper_of(k).measured(text_of(k));
             size += m.size;
             values[k].plain = m.plain;
         });
    // The second pass writes through a bare pointer without a bounds check. Any change to what
    // walk emits must therefore give the same length in both passes.
    std::string out(size, '\0');
    char* to = out.data();
    // Most pieces are a separator or a short number: no copy call for one byte.
    auto put = [&](std::string_view text) {
        if (text.size() == 1)
            *to++ = text[0];
        else
            to = std::copy(text.begin(), text.end(), to);
    };
    walk(put, [&](std::size_t k) {
        if (values[k].escaped && !values[k].plain)
            to = escaper_of(k).write_escaped(to, text_of(k));
        else
            put(text_of(k));
    });
    return out;
}

// The structure is checked before any field changes, but values are parsed one by one: if the
// third is malformed, the first two already hold their new contents. Number errors surface as the
// standard exceptions of std::stoi and std::stoll, not as orv_exception.
void message_serializer::Decode(const std::string& text, const std::string& positionalSeparator)
{
    std::vector<std::string> elements;
    if (positionalCount_ > 0) {
        orv_algorithm::split(elements, text, element_separator(positionalSeparator));
    } else {
        // Without positional fields the whole text is the named part and is never split into
        // elements, so a custom element separator would have no use.
        if (!positionalSeparator.empty())
            fail("Custom positional separator with 0 positional parameters", 4);
        elements.push_back(text);
    }

    // The named fields count as one element however many there are: two positional fields plus
    // named ones make 3.
    const long long expected = static_cast<long long>(positionalCount_) + (extendedAllowed_ ? 1 : 0);
    if (static_cast<long long>(elements.size()) != expected)
        fail("The number of parameters is not correct", 4);
    // A declaration with a gap cannot be decoded; refuse before changing anything.
    for (int i = 0; i < positionalCount_; ++i) {
        if (positional_at(static_cast<unsigned>(i)) == nullptr)
            fail("Some positional parameter is missing", 4);
    }

    for (int i = 0; i < positionalCount_; ++i)
        DecodeValue(positional_at(static_cast<unsigned>(i)), elements[static_cast<std::size_t>(i)]);

    if (extendedAllowed_) {
        const std::string& last = elements.back();
        // Named fields that the text does not mention keep their current values, which in a new
        // message are the defaults.
        if (last.empty() || last == kNoNamedValues)
            return;
        std::vector<std::string> pairs;
        orv_algorithm::split(pairs, last, pairSeparator_);
        // When a name occurs twice, the later pair overwrites the earlier one.
        for (const std::string& pair : pairs)
            DecodeExtendedParameter(pair);
    }
}

std::string message_serializer::EncodePositionalParameter(message_parameter* parameter) const
{
    return EncodeValue(parameter);
}

// A negative index is caught before the cast to unsigned and reported like an undeclared one.
void message_serializer::DecodePositionalParameter(int index, const std::string& text)
{
    message_parameter* parameter = index < 0 ? nullptr : positional_at(static_cast<unsigned>(index));
    if (parameter == nullptr)
        fail("Some positional parameter is missing", 4);
    DecodeValue(parameter, text);
}

std::string message_serializer::EncodeExtendedParameter(message_parameter* parameter) const
{
    return parameter->name_ + nameValueSeparator_ + EncodeValue(parameter);
}

// An empty pair is skipped, so a doubled or trailing pair separator does no harm. A pair without
// exactly one name-value separator is refused, apart from the case below.
void message_serializer::DecodeExtendedParameter(const std::string& pair)
{
    if (pair.empty())
        return;
    std::vector<std::string> pieces;
    std::string value;
    if (nameValueSeparator_ == "=" && pair.find("==") != std::string::npos) {
        // A named value that is "=" itself travels unescaped as name==.
        orv_algorithm::split(pieces, pair, "=");
        // "A==" splits at both signs into "A", "" and "", which makes three pieces.
        if (pieces.size() != 3)
            fail("Extended parameter wrong format", 4);
        value = "=";
    } else {
        orv_algorithm::split(pieces, pair, nameValueSeparator_);
        if (pieces.size() != 2)
            fail("Extended parameter wrong format", 4);
        value = std::move(pieces[1]);
    }
    // A name that is not declared is ignored, so a body may carry additional named fields without
    // failing.
    const auto found = extended_.find(pieces[0]);
    if (found != extended_.end())
        DecodeValue(found->second, value);
}

// Fills the caller's array and returns a span over its used part, so the array must outlive the
// result. Six slots are enough: four separators, present only with escaping_, and two for named
// values. Positional values skip those two because they are never split into pairs.
std::span<const escape_step> message_serializer::escape_steps(bool positional, std::array<escape_step, 6>& steps) const
{
    std::size_t count = 0;
    if (escaping_)
        for (std::size_t i = 0; i < separators_.size(); ++i)
            steps[count++] = {separators_[i], escapes_[i]};
    if (!positional) {
        steps[count++] = {pairSeparator_, pairEscape_};
        steps[count++] = {nameValueSeparator_, nameValueEscape_};
    }
    return std::span(steps.data(), count);
}

std::string message_serializer::Escape(std::string value, bool positional) const
{
    std::array<escape_step, 6> steps{};
    return escape_separators(std::move(value), escape_steps(positional, steps));
}

// Goes through the pairs in the same order as escape_steps. An empty escape is skipped, as there
// is no text to search for. If separator ";" has the escape "&s", then "a&sb" becomes "a;b". The
// positional flag must match the one used for encoding.
std::string message_serializer::Unescape(std::string value, bool positional) const
{
    if (escaping_) {
        for (std::size_t i = 0; i < escapes_.size(); ++i) {
            if (!escapes_[i].empty())
                orv_algorithm::replace_all_in(value, escapes_[i], separators_[i]);
        }
    }
    if (!positional) {
        if (!pairEscape_.empty())
            orv_algorithm::replace_all_in(value, pairEscape_, pairSeparator_);
        if (!nameValueEscape_.empty())
            orv_algorithm::replace_all_in(value, nameValueEscape_, nameValueSeparator_);
    }
    return value;
}

// Produces for a single field the same value text that Encode writes in its two passes.
std::string message_serializer::EncodeValue(message_parameter* parameter) const
{
    std::string raw;
    if (!AppendRawValue(parameter, raw))
        return raw;
    return Escape(std::move(raw), parameter->positional_);
}

// Appends to raw without clearing it and returns whether the text still has to be escaped.
// Numbers, bools and dates return false and are not unescaped on decoding either, so no separator
// may be a character they contain, such as a digit, "-" or, for dates, a space or ":".
bool message_serializer::AppendRawValue(message_parameter* parameter, std::string& raw) const
{
    const MessageParameterType kind = parameter->kind_;
    const std::string& list_separator = parameter->list_separator_;
    // Items are joined first and the whole text is escaped afterwards, so an item of a plain
    // string list must not contain the list separator. The hexadecimal kinds avoid that for
    // separators that are not hex digits.
    auto list_text = [&](const std::vector<std::string>& items) {
        if (items.empty())
            raw += kEmptyList;
        else
            raw += orv_algorithm::join(items, list_separator);
        return true;
    };

    switch (kind) {
    case MPT_INT:
        raw += std::to_string(parameter->GetInt());
        return false;
    case MPT_INT64:
        raw += std::to_string(parameter->GetInt64());
        return false;
    case MPT_BOOL:
        raw += parameter->GetBool() ? "1" : "0";
        return false;
    case MPT_STRING:
        raw += parameter->GetString();
        return true;
    case MPT_BASE64:
        // Base64 padding consists of "=", which may also be the name-value separator, so the
        // result is still escaped.
        raw += encode_utility::base64_encode(parameter->GetString());
        return true;
    case MPT_DATE_DASH:
    case MPT_DATE_UTC:
    case MPT_DATE_MINUTE: {
        date_converter converter;
        converter.TimePoint = parameter->GetDate().time_since_epoch().count();
        converter.Convert(date_converter::TimePointType, date_form(kind));
        raw += date_text(converter, kind)();
        return false;
    }
    case MPT_INT_LIST:
        return list_text(int_items(parameter->GetIntList()));
    // The decimal text is encoded, not the binary number: 12 becomes "12" and then "3132".
    case MPT_INT_LIST_HEX_ITEMS: {
        std::vector<std::string> items = int_items(parameter->GetIntList());
        for (std::string& item : items)
            item = encode_utility::hex_encode(item);
        return list_text(items);
    }
    case MPT_STRING_LIST_HEX: {
        std::vector<std::string> items = parameter->GetStringList();
        for (std::string& item : items)
            item = encode_utility::hex_encode(item);
        return list_text(items);
    }
    case MPT_STRING_LIST:
        return list_text(parameter->GetStringList());
    // The separators disappear into the hexadecimal text: 1 and 2 joined by a space give "1 2" and
    // then "312032". An empty list remains a bare "=", which decoding tests for before it converts
    // from hexadecimal.
    case MPT_INT_LIST_HEX: {
        const std::vector<int>& values = parameter->GetIntList();
        if (values.empty())
            raw += kEmptyList;
        else
            raw += encode_utility::hex_encode(orv_algorithm::join(int_items(values), list_separator));
        return true;
    }
    }
    return false;
}

// Scalar kinds go through Set and replace whatever type the field held. List kinds fill the held
// vector in place, so the field must already hold a vector of the right type or the read throws.
void message_serializer::DecodeValue(message_parameter* parameter, const std::string& text)
{
    const MessageParameterType kind = parameter->kind_;
    const bool positional = parameter->positional_;
    const std::string& list_separator = parameter->list_separator_;

    // Empties the list first; an empty text or "=" leaves it empty.
    auto list_pieces = [&](auto& list, const std::string& list_text) {
        list.clear();
        std::vector<std::string> pieces;
        if (!list_text.empty() && list_text != kEmptyList)
            orv_algorithm::split(pieces, list_text, list_separator);
        // Returned by value, so the range-for loops below keep the pieces alive after the
        // temporary unescaped text is gone.
        return pieces;
    };

    switch (kind) {
    case MPT_INT:
        // std::stoi throws on empty or non-numeric text and on overflow, but it stops at the first
        // character that does not fit: "12x" gives 12.
        parameter->Set(std::stoi(text));
        return;
    case MPT_INT64:
        parameter->Set(std::stoll(text));
        return;
    case MPT_BOOL:
        // Any positive number counts as true, so "2" is true while "0" and "-1" are false.
        parameter->Set(std::stoi(text) > 0);
        return;
    case MPT_STRING:
        parameter->Set(Unescape(text, positional));
        return;
    case MPT_BASE64:
        // The escapes have to be undone first, because they may stand for the "=" padding that
        // belongs to the Base64 text.
        parameter->Set(encode_utility::base64_decode(Unescape(text, positional)));
        return;
    case MPT_DATE_DASH:
    case MPT_DATE_UTC:
    case MPT_DATE_MINUTE: {
        date_converter converter;
        date_text(converter, kind) = text;
        converter.Convert(date_form(kind), date_converter::TimePointType);
        // The converter's number is taken as microseconds since the epoch.
        parameter->Set(orv_time_point(std::chrono::microseconds(converter.TimePoint())));
        return;
    }
    case MPT_INT_LIST:
    case MPT_INT_LIST_HEX_ITEMS: {
        std::vector<int>& list = parameter->GetIntList();
        // Should an item fail to parse, the exception leaves the list with the items before it.
        for (const std::string& piece : list_pieces(list, Unescape(text, positional)))
            list.push_back(std::stoi(kind == MPT_INT_LIST ? piece : encode_utility::hex_decode(piece)));
        return;
    }
    case MPT_STRING_LIST:
    case MPT_STRING_LIST_HEX: {
        std::vector<std::string>& list = parameter->GetStringList();
        for (std::string& piece : list_pieces(list, Unescape(text, positional)))
            list.push_back(kind == MPT_STRING_LIST ? std::move(piece) : encode_utility::hex_decode(piece));
        return;
    }
    case MPT_INT_LIST_HEX: {
        std::vector<int>& list = parameter->GetIntList();
        const std::string unescaped = Unescape(text, positional);
        list.clear();
        if (unescaped.empty() || unescaped == kEmptyList)
            return;
        std::vector<std::string> pieces;
        // The list can be split only after the hexadecimal is undone: "312032" becomes "1 2" and
        // then the items 1 and 2.
        orv_algorithm::split(pieces, encode_utility::hex_decode(unescaped), list_separator);
        for (const std::string& piece : pieces)
            list.push_back(std::stoi(piece));
        return;
    }
    }
}

// The common lookup behind the typed Get and Set methods, and through them behind the properties
// that message_fields binds. An undeclared name throws code 5.
message_parameter& message_serializer::field(const std::string& name) const
{
    const auto found = parameters_.find(name);
    if (found == parameters_.end())
        fail("Wrong parameter [" + name + "]", 5);
    return *found->second;
}

// Returns null for an unknown name instead of throwing. The serializer still owns the result, so
// it must not be deleted or kept beyond the next assignment.
message_parameter* message_serializer::GetParamByName(const std::string& name) const
{
    const auto found = parameters_.find(name);
    return found == parameters_.end() ? nullptr : found->second.get();
}

// These references allow changes in place. They stay valid until the field is set to another type
// or the serializer is assigned or destroyed.
int& message_serializer::GetInt(const std::string& name) const { return field(name).GetInt(); }
long long& message_serializer::GetInt64(const std::string& name) const { return field(name).GetInt64(); }
bool& message_serializer::GetBool(const std::string& name) const { return field(name).GetBool(); }
std::string& message_serializer::GetString(const std::string& name) const { return field(name).GetString(); }
orv_time_point& message_serializer::GetDate(const std::string& name) const { return field(name).GetDate(); }
std::vector<int>& message_serializer::GetIntList(const std::string& name) const
{
    return field(name).GetIntList();
}
std::vector<std::string>& message_serializer::GetStringList(const std::string& name) const
{
    return field(name).GetStringList();
}

// The overload fixes the type that is stored and the field's kind is not consulted: a long long
// set on an MPT_INT field is accepted here, and Encode then throws on reading it.
void message_serializer::Set(const std::string& name, int value) { field(name).Set(value); }
void message_serializer::Set(const std::string& name, long long value) { field(name).Set(value); }
void message_serializer::Set(const std::string& name, bool value) { field(name).Set(value); }
void message_serializer::Set(const std::string& name, std::string value) { field(name).Set(value); }
void message_serializer::Set(const std::string& name, orv_time_point value) { field(name).Set(value); }
void message_serializer::Set(const std::string& name, const std::vector<int>& value) { field(name).Set(value); }
void message_serializer::Set(const std::string& name, const std::vector<std::string>& value)
{
    field(name).Set(value);
}
