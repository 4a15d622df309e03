/*
 * Exercises single message parameters attached to a serializer: typed reads and writes, raw text,
 * list references and assignment. Constructing a parameter registers it with the serializer, which
 * then owns it, so the tests allocate with new and do not delete. A parameter's kind and the type
 * held in its value are separate, and Encode depends on their agreement.
 */
#include "message_parameter.h"
#include "message_serializer.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

// Only the first separator and its escape are set; the other three are empty.
message_serializer plain(int positional, bool extended)
{
    return message_serializer(positional, extended, true, {"$", "", "", ""}, "?", "=", {"__S.S__", "", "", ""},
                              "__A.A__", "__U.U__");
}

TEST(MessageParameter, ReadsNeverConvertWritesChangeTheAlternative)
{
    message_serializer s = plain(1, false);
    auto* p = new message_parameter(s, MPT_INT, 0u, "n", 0);
    EXPECT_THROW(p->BoolValue(), std::bad_variant_access);
    EXPECT_THROW(p->Int64Value(), std::bad_variant_access);

    p->Int64Value = 5LL;
    EXPECT_EQ(p->Int64Value(), 5);
    EXPECT_THROW(p->IntValue(), std::bad_variant_access);
    EXPECT_EQ(p->Kind(), MPT_INT);  // the kind is never compared with the value
    // Encoding reads the value as the kind says, an int, but the write above left a 64-bit integer
    // there.
    EXPECT_THROW(s.Encode("", false), std::bad_variant_access);
}

TEST(MessageParameter, RawTextFlagSelectsTheRawTextForStringReads)
{
    message_serializer s = plain(1, false);
    auto* p = new message_parameter(s, MPT_STRING, 0u, "n", 3);
    p->UseRawText = true;
    // Nothing has been decoded, so the raw text is empty. Writes go to the value and become
    // visible only when the flag is cleared.
    EXPECT_EQ(p->StringValue(), "");
    p->StringValue = std::string("written");
    EXPECT_EQ(p->StringValue(), "");
    p->UseRawText = false;
    EXPECT_EQ(p->StringValue(), "written");
}

TEST(MessageParameter, ListReadsAreReferencesToTheValue)
{
    message_serializer s = plain(1, false);
    auto* p = new message_parameter(s, MPT_INT_LIST, 0u, "l", ",", std::vector<int>{1});
    // The read returns a reference, so this append changes what is encoded, without a write
    // through the property.
    p->IntListValue().push_back(2);
    EXPECT_EQ(s.Encode("", false), "1,2");
}

TEST(MessageParameter, AssignmentCopiesEverythingButTheBinding)
{
    message_serializer s = plain(0, true);
    auto* target = new message_parameter(s, MPT_INT, "target", 1);
    auto* source = new message_parameter(s, MPT_STRING, "source", std::string("text"));
    *target = *target;
    EXPECT_EQ(target->IntValue(), 1);

    *target = *source;
    EXPECT_EQ(target->Kind(), MPT_STRING);
    EXPECT_EQ(target->Name(), "source");
    // The index is copied too: target was declared first and had 0, source has 1. Only the
    // serializer it belongs to and the name it is registered under stay.
    EXPECT_EQ(target->Index(), 1u);
    EXPECT_EQ(target->StringValue(), "text");
    target->StringValue = std::string("changed");  // its properties still work on it
    EXPECT_EQ(source->StringValue(), "text");
    EXPECT_EQ(s.GetString("target"), "changed");  // and it is still registered as "target"
}

TEST(MessageParameter, TextLiteralDefaultIsAString)
{
    message_serializer s = plain(0, true);
    // A bare literal is a pointer, which C++ would rather convert to bool than to std::string, so
    // the string alternative has to be chosen deliberately.
    auto* p = new message_parameter(s, MPT_STRING, "ip", "0.0.0.0");
    EXPECT_EQ(p->StringValue(), "0.0.0.0");
}

}  // namespace
