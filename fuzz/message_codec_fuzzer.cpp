// Decodes outside input as a frame and as message bodies through codecs that
// declare every field kind, positional and named.  Only the documented
// failures may escape a decode: orv_exception and the standard number
// conversion errors.  Whatever decodes must encode again.
#include "m2m_base_message.h"
#include "message_parameter.h"
#include "message_serializer.h"
#include "message_serializer_operator.h"
#include "orv_exception.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace MessageSerializerOperator;

// The index in this table serves as position and as name suffix: MPT_DATE_MINUTE at index 7 gives
// the positional field "p7" at position 7 and the named field "n7". A kind added here also needs a
// case in declare(), whose switch has no default and would otherwise add no field.
constexpr MessageParameterType kAllKinds[] = {
    MPT_INT, MPT_INT64, MPT_BOOL, MPT_STRING, MPT_BASE64, MPT_DATE_DASH, MPT_DATE_UTC,
    MPT_DATE_MINUTE, MPT_INT_LIST, MPT_INT_LIST_HEX_ITEMS, MPT_STRING_LIST_HEX, MPT_STRING_LIST, MPT_INT_LIST_HEX,
};
constexpr int kKinds = static_cast<int>(std::size(kAllKinds));

// An index of 0 or more declares a positional field, a negative one a field with a name but no
// position. The new parameter is tied to s only through its constructor's first argument, since
// the pointer is dropped here.
void declare(message_serializer& s, MessageParameterType kind, int index, const std::string& name,
             const std::string& list_separator)
{
    const bool positional = index >= 0;
    // Index -1 wraps to the largest unsigned value here, but the named branches never read it.
    const auto at = static_cast<unsigned>(index);
    switch (kind) {
    case MPT_INT:
        positional ? (void)new message_parameter(s, kind, at, name, 0) : (void)new message_parameter(s, kind, name, 0);
        break;
    case MPT_INT64:
        // The default's type has to go with the kind: 0LL passes a 64-bit value where a plain 0
        // would pass an int. The unguarded Encode in decode_body() relies on this match.
        positional ? (void)new message_parameter(s, kind, at, name, 0LL)
                   : (void)new message_parameter(s, kind, name, 0LL);
        break;
    case MPT_BOOL:
        positional ? (void)new message_parameter(s, kind, at, name, false)
                   : (void)new message_parameter(s, kind, name, false);
        break;
    case MPT_STRING:
    case MPT_BASE64:
        positional ? (void)new message_parameter(s, kind, at, name, std::string())
                   : (void)new message_parameter(s, kind, name, std::string());
        break;
    case MPT_DATE_DASH:
    case MPT_DATE_UTC:
    case MPT_DATE_MINUTE:
        positional ? (void)new message_parameter(s, kind, at, name, orv_time_point{})
                   : (void)new message_parameter(s, kind, name, orv_time_point{});
        break;
    case MPT_INT_LIST:
    case MPT_INT_LIST_HEX_ITEMS:
    case MPT_INT_LIST_HEX:
        positional ? (void)new message_parameter(s, kind, at, name, list_separator, std::vector<int>{})
                   : (void)new message_parameter(s, kind, name, list_separator, std::vector<int>{});
        break;
    case MPT_STRING_LIST_HEX:
    case MPT_STRING_LIST:
        positional ? (void)new message_parameter(s, kind, at, name, list_separator, std::vector<std::string>{})
                   : (void)new message_parameter(s, kind, name, list_separator, std::vector<std::string>{});
        break;
    }
}

// Every kind once as a positional field and once as a named one (named
// fields "n0" to "n12"), with the message separators in `order`.
message_serializer all_kinds(const std::string* const (&order)[4], const std::string& list_separator)
{
    message_serializer s(kKinds, true, true, {*order[0], *order[1], *order[2], *order[3]}, MSG_QST, MSG_EQU,
                         {MSG_ESC_SEP, MSG_ESC_DEL, MSG_ESC_ALT, MSG_ESC_ALT2}, MSG_ESC_QST, MSG_ESC_EQU);
    // Positions run from 0 to kKinds - 1 without a gap, matching the count given to the
    // constructor.
    for (int i = 0; i < kKinds; ++i) {
        declare(s, kAllKinds[i], i, "p" + std::to_string(i), list_separator);
        declare(s, kAllKinds[i], -1, "n" + std::to_string(i), list_separator);
    }
    return s;
}

void decode_body(message_serializer& s, const std::string& body)
{
    try {
        s.Decode(body, "");
    } catch (const orv_exception&) {
        return;
    } catch (const std::invalid_argument&) {
        return;
    } catch (const std::out_of_range&) {
        return;
    }
    // Every field holds its kind's value type, so encoding cannot fail.
    const std::string again = s.Encode("", false);
    // This runs outside the try block, so an encoding that its own serializer refuses ends the
    // run, even with an exception that was acceptable for the received body.
    s.Decode(again, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string* const message_order[4] = {&MSG_SEP, &MSG_DEL, &MSG_ALT, &MSG_ALT2};
    static const std::string* const record_order[4] = {&MSG_DEL, &MSG_ALT, &MSG_ALT2, &MSG_SEP};

    const std::string input(reinterpret_cast<const char*>(data), size);
    // Input that is no valid frame is still used: if the frame constructor throws, body keeps the
    // whole input, otherwise it becomes the payload. Both serializers below therefore get work
    // from every input.
    std::string body = input;
    try {
        TM2MBaseMessage frame(input);
        body = frame.Payload();
        const std::string encoded = frame.Encode();
        if (encoded != input)
            __builtin_trap();  // a valid frame encodes to itself
    } catch (const orv_exception&) {
    }

    message_serializer message = all_kinds(message_order, MSG_DEL);
    decode_body(message, body);
    // The same body is read again with the separators rotated, so MSG_DEL comes first and MSG_SEP
    // last. Lists use a comma here because MSG_DEL now leads the order.
    message_serializer record = all_kinds(record_order, ",");
    decode_body(record, body);
    return 0;
}
