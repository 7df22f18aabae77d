// The option fuzzer's dictionary holds every option the parser knows, so the
// fuzzer reaches each branch without guessing its name.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "tests/support.h"

TEST(FuzzDictionary, OptionsDictionaryNamesEveryOption) {
    const std::string parser = readFile(QUORVANT_SOURCE_DIR "/run/options.cpp");
    const std::string dictionary = readFile(QUORVANT_SOURCE_DIR "/tests/fuzz/options.dict");
    ASSERT_FALSE(parser.empty());
    // Every name the parser compares an argument (or a value after its '=') with.
    const std::regex compared(R"re((?:strmatch|strcmp)\(arg(?: \+ n)?, "([^"]+)"\))re");
    std::set<std::string> names;
    for (std::sregex_iterator it(parser.begin(), parser.end(), compared), end; it != end; ++it)
        names.insert((*it)[1].str());
    EXPECT_GE(names.size(), 25u);
    for (const char* known : {"relax=", "solve", "capacitance", "color3=", "--version"}) EXPECT_TRUE(names.count(known)) << known;
    for (const std::string& name : names)
        EXPECT_NE(std::string::npos, dictionary.find("\"" + name + "\"\n")) << name << " is not in options.dict";
}
