/*
 * Tests RequestFramer, which splits bytes arriving in arbitrary pieces into newline-ended lines.
 * It carries an unfinished line over to the next receive and refuses the input once a line exceeds
 * its limit.
 */
#include "filter/linux/request_framer.h"

#include <gtest/gtest.h>

namespace halvo::filtersvc {
namespace {

TEST(RequestFramer, cutsLinesWhereverTheBytesArrive)
{
    RequestFramer framer(64);
    std::vector<std::string> lines;
    EXPECT_TRUE(framer.receive("{\"request\":", lines));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(framer.hasPartialLine());
    // An empty line between two newlines is passed on as an empty string.
    EXPECT_TRUE(framer.receive("\"load\"}\n{\"a\":1}\n\n{\"b\"", lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"request\":\"load\"}", "{\"a\":1}", ""}));
    EXPECT_TRUE(framer.hasPartialLine());
}

TEST(RequestFramer, refusesALineLongerThanTheLimit)
{
    RequestFramer framer(8);
    std::vector<std::string> lines;
    EXPECT_TRUE(framer.receive("12345678\n", lines)) << "exactly at the limit is fine";
    EXPECT_TRUE(framer.receive("1234", lines));
    // The unfinished line reaches 9 bytes before any newline, which is already past the limit of
    // 8.
    EXPECT_FALSE(framer.receive("56789", lines));
    EXPECT_EQ(lines, std::vector<std::string>{"12345678"});

    RequestFramer second(8);
    lines.clear();
    EXPECT_FALSE(second.receive("ok\n123456789\n", lines));
    EXPECT_EQ(lines, std::vector<std::string>{"ok"}) << "complete lines before the long one still count";
}

} // namespace
} // namespace halvo::filtersvc
