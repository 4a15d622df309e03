/*
 * Checks how orv_property reads and writes through a bound variable, through a getter that
 * overrides it, and with nothing bound at all.
 */
#include "orv_property.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OrvProperty, BoundToAVariable)
{
    int value = 1;
    orv_property<int> p(&value);
    p = 7;
    EXPECT_EQ(value, 7);
    EXPECT_EQ(p(), 7);
    // The getter can hand out a reference to the variable, so source and target of this assignment
    // may be one object.
    p = p();  // the very value that is the variable
    EXPECT_EQ(value, 7);
}

TEST(OrvProperty, UnboundThrowsAPlainException)
{
    orv_property<std::string> p;
    orv_read_only_property<bool> r;
    // Exactly std::exception: not a bad_function_call.
    EXPECT_THROW(
        try { p(); } catch (const std::bad_function_call&) { FAIL(); }, std::exception);
    EXPECT_THROW(
        try { p = "x"; } catch (const std::bad_function_call&) { FAIL(); }, std::exception);
    EXPECT_THROW(r(), std::exception);
}

TEST(OrvProperty, EachDirectionDecidesForItself)
{
    int target = 0;
    int through_getter = 5;
    // A getter but a null setter: reads go to the getter, while writes fall back to the bound
    // variable.
    orv_property<int> p(&target, [&]() -> int& { return through_getter; }, nullptr);
    EXPECT_EQ(p(), 5);
    p = 9;
    EXPECT_EQ(target, 9);
    EXPECT_EQ(through_getter, 5);
}

}  // namespace
