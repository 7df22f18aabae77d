// A run on a terminal: a key prints the report, Ctrl+C ends the run cleanly, and
// the terminal is left as it was found.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include "tests/support.h"

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Terminal {
    int master = -1;
    pid_t pid = -1;
    std::string seen;

    // Reads until `text` has appeared `times` times, or the time is up.
    bool waitFor(const std::string& text, size_t times, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (count(seen, text) < times) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, size_t(n));
        }
        return true;
    }
    void type(const char* keys) { ASSERT_EQ(write(master, keys, strlen(keys)), ssize_t(strlen(keys))); }
    // Types `keys` until `text` has appeared `times` times. Keys that arrive while
    // a report is draining the input are dropped by design, so on a busy machine
    // they may need typing again. Returns how often they were typed, 0 when the
    // text never came.
    int pressUntil(const char* keys, const std::string& text, size_t times, int attempts) {
        for (int typed = 1; typed <= attempts; ++typed) {
            usleep(300 * 1000);
            type(keys);
            if (waitFor(text, times, 5)) return typed;
        }
        return 0;
    }
};

}  // namespace

TEST(ConsoleRun, KeyPrintsReportAndCtrlCEndsCleanly) {
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 80, 80, 30);

    Terminal t;
    t.pid = forkpty(&t.master, nullptr, nullptr, nullptr);
    ASSERT_GE(t.pid, 0);
    if (t.pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(99);
        // A tiny constant: the charges crawl, so the run can't converge under the test.
        execl(QUORVANT_BIN, "quorvant", "bmp=disc.bmp", "charges=100", "pngfilter=5", "constant=0.0000001",
              "threads=1", static_cast<char*>(nullptr));
        _exit(98);
    }
    // A new pseudo-terminal starts cooked: signals, lines and echo. (Reading its
    // mode now could catch the run's short cursor query, which switches two off.)
    const tcflag_t cooked = ISIG | ICANON | ECHO;
    termios before;
    ASSERT_EQ(tcgetattr(t.master, &before), 0);
    ASSERT_NE(before.c_lflag & ISIG, 0u);

    // The first frame is written before the cycle loop starts; Ctrl+C is a key
    // from then on. Not answering the cursor query means "not our own console".
    ASSERT_TRUE(t.waitFor("\x1b[6n", 1, 10)) << t.seen;
    termios during = before;
    for (int i = 0; i < 400 && (during.c_lflag & ISIG); ++i) {
        usleep(50 * 1000);
        ASSERT_EQ(tcgetattr(t.master, &during), 0);
    }
    EXPECT_EQ(during.c_lflag & ISIG, 0u) << "Ctrl+C would still kill the run";

    // The report ends with its acceleration line.
    const int xTyped = t.pressUntil("x", "acceleration", 1, 4);
    ASSERT_GT(xTyped, 0) << t.seen;
    const int yzTyped = t.pressUntil("yz", "acceleration", 2, 4);
    ASSERT_GT(yzTyped, 0) << t.seen;
    const size_t afterSecond = t.seen.size();
    ASSERT_GT(t.pressUntil("\x03", "total run time:", 1, 12), 0) << t.seen;

    int status = 0;
    ASSERT_EQ(waitpid(t.pid, &status, 0), t.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Two keys pressed together give one report, not two.
    if (yzTyped == 1) {
        EXPECT_EQ(count(t.seen, "update cycles"), 2u) << t.seen;
    }
    EXPECT_NE(t.seen.find("processing time:", afterSecond), std::string::npos);
    EXPECT_TRUE(fileExists(dir.file("output/disc.png")));

    termios after;
    ASSERT_EQ(tcgetattr(t.master, &after), 0);
    EXPECT_EQ(after.c_lflag & cooked, cooked);
    close(t.master);
}

TEST(ConsoleRun, InterruptWithoutTerminalEndsAtTheNextCheckpoint) {
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 80, 80, 30);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(99);
        if (!freopen("/dev/null", "r", stdin) || !freopen("out.txt", "w", stdout)) _exit(97);
        execl(QUORVANT_BIN, "quorvant", "bmp=disc.bmp", "charges=100", "pngfilter=5", "constant=0.0000001",
              "threads=1", static_cast<char*>(nullptr));
        _exit(98);
    }
    // Wait until the run is past its first frame, then interrupt it.
    for (int i = 0; i < 200 && !fileExists(dir.file("disc/png/0000000.png")); ++i) usleep(50 * 1000);
    usleep(1000 * 1000);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of ending the run";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = readFile(dir.file("out.txt"));
    EXPECT_NE(out.find("total run time:"), std::string::npos) << out;
    EXPECT_EQ(out.find("update cycles"), std::string::npos) << "Ctrl+C prints no report";
    EXPECT_TRUE(fileExists(dir.file("output/disc.png")));
}
