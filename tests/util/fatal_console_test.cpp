// The message ring, system error texts, the fatal path and the console.
#include "util/console.h"
#include "util/fatal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

#include "tests/support.h"

TEST(FormatMessage, RingOfFourAndCutAt999) {
    const char* first = formatMessage("%d", 1);
    formatMessage("%d", 2);
    formatMessage("%d", 3);
    const char* fourth = formatMessage("%d", 4);
    EXPECT_STREQ(fourth, "4");
    EXPECT_STREQ(first, "1");
    const char* fifth = formatMessage("%d", 5);
    EXPECT_EQ(fifth, first);
    EXPECT_STREQ(first, "5");

    const std::string long1200(1200, 'x');
    EXPECT_EQ(strlen(formatMessage("%s", long1200.c_str())), 999u);
}

TEST(SystemErrorText, SystemTextOrCode) {
    EXPECT_STREQ(systemErrorText(ENOENT), "No such file or directory");
    errno = EACCES;
    EXPECT_STREQ(systemErrorText(0), "Permission denied");
    EXPECT_STREQ(systemErrorText(0x7fff1234), "error 7FFF1234");
}

TEST(LogError, OneLineCutAt999AndStatus1) {
    const std::string long1200(1200, 'y');
    EXPECT_FATAL(logError("%s", long1200.c_str()), "^y{999}\n$");
    // A '%' in outside text is printed, never interpreted.
    EXPECT_FATAL(logError("%s", "50%s done"), "^50%s done\n$");
}

TEST(Console, NoKeyboardWithoutATerminal) {
    // The tests run with stdin from a file or pipe: nothing is pending, nothing
    // waits, and the cursor test says "not our console".
    if (isatty(0)) GTEST_SKIP() << "stdin is a terminal";
    EXPECT_EQ(keyPending(), 0);
    EXPECT_EQ(ctrlCPressed(), 0);
    EXPECT_EQ(ownsFreshConsole(), 0);
}
