// Text and number helpers, the elapsed-time text, files and paths.
#include "util/console.h"
#include "util/files.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support.h"
#include "util/strlcpy.h"

// Pins down the exact results of the number, text, path and file helpers, mostly through tables of
// inputs with the expected text or value. Edge cases carry the weight: unit switches, 64-bit
// limits, cut copies, dots in folder names and empty files. Cases that must end the run go through
// EXPECT_FATAL, which is given a pattern for the message. Tests that touch the disk work inside a
// TempDir of their own.
TEST(GroupNumber, GroupsDigitsByThree) {
    const struct {
        uint64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"},
    };
    for (const auto& c : cases) EXPECT_STREQ(groupNumber(c.value), c.text) << c.value;
}

// Equal pointers prove the reuse: the fifth call writes into the first buffer, so the text held
// since the first call changes from "1" to "5".
TEST(GroupNumber, RingOfFourBuffers) {
    const char* first = groupNumber(1);
    groupNumber(2);
    groupNumber(3);
    groupNumber(4);
    const char* fifth = groupNumber(5);
    EXPECT_EQ(first, fifth);
    EXPECT_STREQ(first, "5");
}

// Rows sit on both sides of each unit switch. Division cuts and never rounds: 99,999,999,999 ticks
// are 99,999,999 us, still below the limit for seconds, and print as 99,999 ms.
TEST(ElapsedTime, UnitBoundaries) {
    // The expected texts hold only while ticksPerSecond() is 1,000,000,000.
    const uint64_t us = 1000;  // ticks per microsecond of the nanosecond clock
    const struct {
        uint64_t ticks;
        const char* text;
    } cases[] = {
        {0, "0 us"},
        {99999 * us, "99,999 us"},
        {100000 * us, "100 ms"},
        {99999999 * us + 999, "99,999 ms"},
        {100000000 * us, "100 seconds"},
        // A week: ticks * 1e6 no longer fits in 64 bits.
        {7ull * 86400 * 1000000000, "604,800 seconds"},
        {18446744073709551615ull, "18,446,744,073 seconds"},
    };
    for (const auto& c : cases) EXPECT_STREQ(elapsedTimeString(c.ticks), c.text) << c.ticks;
}

// A match need not end at a word boundary: "fieldonlyfoo" still gives 9, so a caller that wants
// the whole word must look at the character after the prefix.
TEST(Strmatch, PrefixLengthOrZero) {
    EXPECT_EQ(strmatch("threads=4", "threads="), 8u);
    EXPECT_EQ(strmatch("thread", "threads="), 0u);
    EXPECT_EQ(strmatch("anything", ""), 0u);
    EXPECT_EQ(strmatch("FieldOnly", "fieldonly"), 0u);
    EXPECT_EQ(strmatch("fieldonlyfoo", "fieldonly"), 9u);
}

TEST(Skipws, OnlyBlanksTabsAndLineEnds) {
    const char* blanks = " \t\r\n ";
    EXPECT_EQ(skipws(blanks), blanks + 5);
    // A form feed counts as white space for isspace but not here, so the skip stops on it after
    // one blank.
    const char* formfeed = " \f x";
    EXPECT_EQ(skipws(formfeed), formfeed + 1);
}

// Both functions return the length the full result would have had, so a return value of at least
// the buffer size means the text was cut.
TEST(Strlcpy, CopiesAndAppendsWithinTheBuffer) {
    char buf[8];
    EXPECT_EQ(strlcpy(buf, "abc", sizeof buf), 3u);
    EXPECT_STREQ(buf, "abc");
    // 3 + 5 = 8 characters are wanted, but 8 bytes hold only 7 and the terminator, so the "h" is
    // lost.
    EXPECT_EQ(strlcat(buf, "defgh", sizeof buf), 8u);  // cut: result >= size
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(strlcpy(buf, "0123456789", sizeof buf), 10u);
    EXPECT_STREQ(buf, "0123456");
    // With size 0 not even a terminator may be written.
    char untouched[2] = {'x', 'y'};
    EXPECT_EQ(strlcpy(untouched, "abc", 0), 3u);
    EXPECT_EQ(untouched[0], 'x');
    char full[3] = {'a', 'b', 'c'};  // no terminator within size
    // Without a terminator inside the buffer, the existing length counts as the size: 3 + 2 = 5,
    // and nothing is written.
    EXPECT_EQ(strlcat(full, "de", sizeof full), 5u);
    EXPECT_EQ(full[2], 'c');
}

// Small negative numbers wrap, so -5 becomes 2^32 - 5 = 4294967291, while magnitudes beyond 32
// bits saturate whatever their sign. The used column counts leading blanks and the sign too, and
// is 0 when no digits were found. Base 0 reads "020" as octal 16.
TEST(Strtou32, BehavesAsA32BitStrtoul) {
    const struct {
        const char* text;
        int base;
        uint32_t value;
        size_t used;
    } cases[] = {
        {"42", 10, 42, 2},
        {"  +7x", 10, 7, 4},
        {"-1", 10, 4294967295u, 2},
        {"-5", 10, 4294967291u, 2},
        {"99999999999", 10, 4294967295u, 11},
        {"-99999999999", 10, 4294967295u, 12},
        {"99999999999999999999999", 10, 4294967295u, 23},
        {"abc", 10, 0, 0},
        {"0x10", 0, 16, 4},
        {"020", 0, 16, 3},
        {"300", 0, 300, 3},
    };
    for (const auto& c : cases) {
        char* end;
        EXPECT_EQ(strtou32(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(size_t(end - c.text), c.used) << c.text;
    }
}

TEST(Paths, ExtensionRulesLookAtTheFileNameOnly) {
    const struct {
        const char* path;
        const char* dot;  // what follows the first '.' of the file name, or null
    } cases[] = {
        {"disc", nullptr},
        {"disc.bmp", ".bmp"},
        {"shapes/disc.old.bmp", ".old.bmp"},
        {"../shapes/disc", nullptr},
        {"maps.new/plate", nullptr},
        {"a.b/c.d/e.f", ".f"},
    };
    for (const auto& c : cases) {
        const char* dot = extensionDot(c.path);
        if (c.dot)
            EXPECT_STREQ(dot, c.dot) << c.path;
        else
            EXPECT_EQ(dot, nullptr) << c.path;
    }
    EXPECT_STREQ(lastPathComponent("a/b/c.bmp"), "c.bmp");
    // The ".bmp" inside the folder name must not count as the file's extension.
    EXPECT_EQ(findExtension("old.bmpfiles/plate", ".bmp"), nullptr);
    EXPECT_STREQ(findExtension("old.bmpfiles/plate.bmp", ".bmp"), ".bmp");
}

TEST(Paths, TooLongIsRefusedNotCut) {
    // 4096 characters need 4097 bytes with the terminator, so even the plain copy misses by one.
    const std::string longName(PATH_BUFFER_SIZE, 'a');
    char out[PATH_BUFFER_SIZE];
    EXPECT_FATAL(formatPath(out, "output/%s.png", longName.c_str()), "path too long");
    EXPECT_FATAL(copyPath(out, longName.c_str()), "path too long");
    // "output/" and ".png" take 11 characters, so 4084 more give a path of 4095 that fills the
    // buffer exactly with its terminator.
    const std::string fits(PATH_BUFFER_SIZE - 1 - 11, 'b');
    formatPath(out, "output/%s.png", fits.c_str());
    EXPECT_EQ(strlen(out), PATH_BUFFER_SIZE - 1);
}

TEST(ReadBinaryFile, WholeFileWithTerminator) {
    TempDir dir;
    size_t length = 99;
    EXPECT_EQ(readBinaryFile(dir.file("missing").c_str(), &length), nullptr);
    FILE* f = fopen(dir.file("empty").c_str(), "wb");
    fclose(f);
    EXPECT_EQ(readBinaryFile(dir.file("empty").c_str(), &length), nullptr);
    // A directory exists but is not a regular file, so it is refused like a missing one.
    EXPECT_EQ(readBinaryFile(dir.path.c_str(), &length), nullptr);
    f = fopen(dir.file("five").c_str(), "wb");
    // The NUL in the middle shows that the length comes from the file and not from strlen.
    fwrite("ab\0cd", 1, 5, f);
    fclose(f);
    char* data = readBinaryFile(dir.file("five").c_str(), &length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(memcmp(data, "ab\0cd", 5), 0);
    EXPECT_EQ(data[5], 0);
    free(data);
}

TEST(Files, ExistsAndMakeDirectory) {
    TempDir dir;
    const std::string sub = dir.file("sub");
    EXPECT_EQ(pathExists(sub.c_str()), 0);
    EXPECT_EQ(makeDirectory(sub.c_str()), 1);
    EXPECT_EQ(pathExists(sub.c_str()), 1);
    EXPECT_EQ(makeDirectory(sub.c_str()), 0);  // exists already
}
