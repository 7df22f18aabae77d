// A run that owns a fresh terminal (the cursor at the top-left) waits for a key
// before it ends, both after an error and after a normal end.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

// Runs quorvant on a pseudo-terminal that reports its cursor at `row`;`col`,
// sends `key` once `prompt` has appeared, and returns what the terminal showed.
// status is the exit status, or -1 when the run had to be killed; waited tells
// whether the run was still there, waiting, when the key went out.
std::string runOnTerminal(const std::string& cwd, std::vector<std::string> args, const char* cursor,
                          const std::string& prompt, int& status, bool& waited) {
    waited = false;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(99);
        std::vector<char*> argv = {const_cast<char*>("quorvant")};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(QUORVANT_BIN, argv.data());
        _exit(98);
    }
    std::string seen;
    bool answered = false, keySent = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the child has gone
        seen.append(buf, size_t(n));
        if (!answered && seen.find("\x1b[6n") != std::string::npos) {
            answered = true;
            if (write(master, cursor, strlen(cursor)) < 0) break;
        }
        if (!keySent && seen.find(prompt) != std::string::npos) {
            keySent = true;
            usleep(200 * 1000);
            int ignored;
            waited = waitpid(pid, &ignored, WNOHANG) == 0;
            if (write(master, "k", 1) < 0) break;
        }
    }
    int raw = 0;
    pid_t done = 0;
    for (int i = 0; i < 100 && (done = waitpid(pid, &raw, WNOHANG)) == 0; ++i) usleep(50 * 1000);
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
        status = -1;
    } else {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    close(master);
    return seen;
}

}  // namespace

TEST(HomedConsole, ErrorWaitsForAKeyOnlyInAFreshTerminal) {
    TempDir dir;
    int status = 0;
    bool waited = false;
    std::string seen = runOnTerminal(dir.path, {"bmp=missing"}, "\x1b[1;1R", "(press a key to exit)", status, waited);
    EXPECT_EQ(status, 1) << seen;
    EXPECT_TRUE(waited);
    EXPECT_NE(seen.find("bmp file \"missing.bmp\" not found\r\n\r\n (press a key to exit)"), std::string::npos)
        << seen;

    // After other output the cursor is elsewhere: the error ends the run at once.
    seen = runOnTerminal(dir.path, {"bmp=missing"}, "\x1b[7;1R", "(never shown)", status, waited);
    EXPECT_EQ(status, 1) << seen;
    EXPECT_EQ(seen.find("press a key"), std::string::npos) << seen;
}

TEST(HomedConsole, UsageAndNormalEndWaitForAKey) {
    TempDir dir;
    int status = 0;
    bool waited = false;
    std::string seen = runOnTerminal(dir.path, {}, "\x1b[1;1R", "(press a key to exit)", status, waited);
    EXPECT_EQ(status, 1) << seen;
    EXPECT_TRUE(waited);
    EXPECT_NE(seen.find("color5=r,g,b"), std::string::npos) << seen;

    writeDiscBmp(dir.file("disc.bmp"), 50, 50, 18);
    seen = runOnTerminal(dir.path, {"bmp=disc.bmp", "charges=10", "fieldonly", "fieldlines=4"}, "\x1b[1;1R",
                         "(press a key)", status, waited);
    EXPECT_EQ(status, 0) << seen;
    EXPECT_TRUE(waited);
    const size_t wait = seen.find("\r\n (press a key)");
    ASSERT_NE(wait, std::string::npos) << seen;
    EXPECT_LT(seen.find("processing time:"), wait);
    EXPECT_GT(seen.find("total run time:"), wait);
}
