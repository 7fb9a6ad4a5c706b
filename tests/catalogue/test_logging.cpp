/*
 * Checks the text of a log line, which is "LOG:", the label, " : ", then the data, with non-ASCII
 * turned into UTF-8 and percent signs passed through unchanged. It also checks that the Log calls
 * print such lines only when BELLWICK_LOGGING_ON is defined.
 */
#include "catalogue/Logging.h"

#include <gtest/gtest.h>

TEST(Logging, LinesHaveLabelSeparatorAndData) {
    EXPECT_EQ(FormatLogLine(u"open url", u"http://x"), "LOG:open url : http://x");
    EXPECT_EQ(FormatLogLine(u"", u"text"), "LOG: : text");
    EXPECT_EQ(FormatLogLine(u"100%", u"%s %d"), "LOG:100% : %s %d");
    EXPECT_EQ(FormatLogLine(u"Forr\u00f2", u""), "LOG:Forr\xc3\xb2 : ");
}

#ifndef BELLWICK_LOGGING_ON
TEST(Logging, SilentWhenSwitchedOff) {
    testing::internal::CaptureStdout();
    LogPair(u"label", u"data");
    Log(u"text");
    LogInt(u"n", -5);
    LogInt64(u"n", INT64_MIN);
    LogBool(u"b", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
#else
// Log alone prints an empty label, true prints as -1 and false as 0, and each call ends its line
// with a newline.
TEST(Logging, WritesWholeLinesWhenSwitchedOn) {
    testing::internal::CaptureStdout();
    LogPair(u"open url", u"a%sb");
    Log(u"text");
    LogInt(u"n", -5);
    LogInt64(u"big", 9000000000);
    LogBool(u"yes", true);
    LogBool(u"no", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "LOG:open url : a%sb\nLOG: : text\nLOG:n : -5\nLOG:big : 9000000000\n"
              "LOG:yes : -1\nLOG:no : 0\n");
}
#endif
