// The text helpers that split protocol replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Text.h"

namespace {

// Each row is checked against both helpers, which must agree: fields count from one and split on
// spaces only, so index 0 or one past the last field gives "", and "a\tb c" gives "a\tb" as field
// one.
TEST(TextTest, BlankFieldIsTheFieldOfThatNumberAmongTheBlankFields) {
    const struct {
        std::string text;
        std::size_t index;
        std::string field;
    } cases[] = {
        {"+OK 2 320", 1, "+OK"},  {"+OK 2 320", 3, "320"}, {"+OK 2 320", 4, ""},
        {"  1   uid-one  ", 2, "uid-one"}, {"  1   uid-one  ", 3, ""}, {"word", 0, ""},
        {"", 1, ""},              {"   ", 1, ""},           {"a\tb c", 1, "a\tb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(blankField(c.text, c.index), c.field) << '"' << c.text << "\" " << c.index;
        std::vector<std::string> fields = blankFields(c.text);
        EXPECT_EQ(c.index >= 1 && c.index <= fields.size() ? fields[c.index - 1] : std::string(), c.field);
    }
}

}  // namespace
