// The layering check (scripts/check_layers.py) on small trees of its own: it
// must find an include that points up and a circle of includes within a folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

// What one run of the script gave: its exit status, or -1 if it could not be started or did not
// exit normally, and its stdout and stderr together.
struct Check {
    int status;
    std::string output;
};

// Writes the files (path, text) under a fresh folder and runs the check there.
Check checkTree(const std::vector<std::pair<std::string, std::string>>& files) {
    TempDir dir;
    for (const auto& [path, text] : files) {
        // ofstream creates a file but not its folders, so they are made first. The stream is a
        // temporary: it is closed and flushed at the end of its statement, before the script reads
        // the tree.
        std::filesystem::create_directories(std::filesystem::path(dir.file(path)).parent_path());
        std::ofstream(dir.file(path)) << text;
    }
    const std::string command = "python3 " QUORVANT_SOURCE_DIR "/scripts/check_layers.py " + dir.path + " 2>&1";
    Check check{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return check;
    char buffer[4096];
    // Reads until the script closes its end. Stopping earlier could leave it blocked on a full
    // pipe, or ended by a signal when the pipe is closed.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) check.output.append(buffer, n);
    // pclose waits for the command and returns a raw wait status, which has to be decoded before
    // it can be compared with 0 or 1.
    const int raw = pclose(pipe);
    check.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return check;
}

std::string includes(const std::vector<std::string>& headers) {
    std::string text = "// a file\n";
    for (const std::string& h : headers) text += "#include \"" + h + "\"\n";
    return text;
}

}  // namespace

TEST(Layout, CheckFindsUpwardIncludesAndCircles) {
    // A .cpp and its .h count as one module. In the third tree neither header includes anything,
    // yet a.cpp needs b.h and b.cpp needs a.h, so util/a and util/b form a circle. In the first
    // tree util/a leads to util/b and on to util/c with no way back, and a source that includes
    // its own header is no circle.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string fault;  // a part of the report; "" when the tree passes
    } cases[] = {
        {"a stack within a folder",
         {{"util/a.cpp", includes({"util/a.h", "util/b.h"})}, {"util/a.h", includes({})},
          {"util/b.cpp", includes({"util/b.h", "util/c.h", "platform/p.h"})}, {"util/b.h", includes({})},
          {"util/c.h", includes({})}, {"platform/p.h", includes({})}},
         ""},
        {"an include that points up", {{"util/a.cpp", includes({"run/r.h"})}, {"run/r.h", includes({})}},
         "util/a.cpp:2: util/ includes run/"},
        {"two sources that include each other's headers",
         {{"util/a.cpp", includes({"util/a.h", "util/b.h"})}, {"util/a.h", includes({})},
          {"util/b.cpp", includes({"util/b.h", "util/a.h"})}, {"util/b.h", includes({})}},
         "include circle through util/a, util/b"},
        {"three modules round",
         {{"render/x.cpp", includes({"render/y.h"})}, {"render/y.cpp", includes({"render/z.h"})},
          {"render/z.cpp", includes({"render/x.h"})}, {"render/x.h", includes({})},
          {"render/y.h", includes({})}, {"render/z.h", includes({})}},
         "include circle through render/x, render/y, render/z"},
        {"a header that needs the header of a module that calls it",
         {{"dynamics/f.cpp", includes({"dynamics/f.h", "dynamics/k.h"})}, {"dynamics/f.h", includes({})},
          {"dynamics/k.h", includes({"dynamics/f.h"})}},
         "include circle through dynamics/f, dynamics/k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Check check = checkTree(c.files);
        if (c.fault.empty()) {
            EXPECT_EQ(0, check.status) << check.output;
            EXPECT_EQ("every include points down\n", check.output);
        } else {
            // Python also exits with 1 after an uncaught exception, so the status alone doesn't
            // prove that the fault was found; the text must name it.
            EXPECT_EQ(1, check.status) << check.output;
            EXPECT_NE(std::string::npos, check.output.find(c.fault)) << check.output;
        }
    }
}
