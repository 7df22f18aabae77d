// A run on a terminal: a key prints the report, Ctrl+C ends the run cleanly, the
// terminal is left as it was found, and the progress line on stderr comes and goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support.h"
#include "util/text.h"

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
    // Reads until the run has closed the terminal, then returns its exit status
    // (-1 when it had to be killed).
    int finish(double seconds) {
        waitFor(std::string(1, '\0'), 1, seconds);
        int raw = 0;
        pid_t done = 0;
        for (int i = 0; i < 100 && (done = waitpid(pid, &raw, WNOHANG)) == 0; ++i) usleep(50 * 1000);
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
        }
        close(master);
        return done != 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
};

std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv = {const_cast<char*>("quorvant")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// quorvant in `cwd` on a new pseudo-terminal `columns` wide: all three standard
// streams on it, or, with a stdoutFile, only stderr (stdin from /dev/null).
Terminal startOnTerminal(const std::string& cwd, std::vector<std::string> args, unsigned short columns,
                         const std::string& stdoutFile = "") {
    Terminal t;
    winsize size = {24, columns, 0, 0};
    int slave = -1;
    if (stdoutFile.empty()) {
        t.pid = forkpty(&t.master, nullptr, nullptr, &size);
    } else if (openpty(&t.master, &slave, nullptr, nullptr, &size) == 0) {
        t.pid = fork();
    }
    if (t.pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(99);
        if (slave >= 0) {
            if (!freopen("/dev/null", "r", stdin) || !freopen(stdoutFile.c_str(), "w", stdout)) _exit(97);
            dup2(slave, 2);
            close(slave);
            close(t.master);
        }
        execv(QUORVANT_BIN, argvOf(args).data());
        _exit(98);
    }
    if (slave >= 0) close(slave);
    return t;
}

// What a terminal shows after `bytes`: carriage return, line feed, the move
// right (ESC [ n C) and erase to the end of the line (ESC [ K) are followed;
// other escapes are skipped.
std::vector<std::string> screenOf(const std::string& bytes) {
    std::vector<std::string> lines(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            if (++row == lines.size()) lines.emplace_back();
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t j = i + 2, n = 0;
            for (; j < bytes.size() && (isdigit(bytes[j]) || bytes[j] == ';'); ++j)
                if (isdigit(bytes[j])) n = n * 10 + size_t(bytes[j] - '0');
            if (j < bytes.size() && bytes[j] == 'C') col += n ? n : 1;
            if (j < bytes.size() && bytes[j] == 'K' && lines[row].size() > col) lines[row].resize(col);
            i = j;
        } else {
            std::string& line = lines[row];
            if (line.size() < col) line.resize(col, ' ');
            if (col < line.size())
                line[col] = c;
            else
                line.push_back(c);
            ++col;
        }
    }
    // Blank cells at the end of a line show nothing.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

struct Draw {
    size_t at;       // offset in the terminal's bytes
    std::string text;
};
// Every line drawn in place: the text between a carriage return (and a move
// right) and the erase to the end of the line.
std::vector<Draw> drawsIn(const std::string& bytes) {
    std::vector<Draw> draws;
    for (size_t at = bytes.find('\r'); at != std::string::npos; at = bytes.find('\r', at + 1)) {
        const size_t end = bytes.find("\x1b[K", at);
        if (end == std::string::npos) break;
        size_t from = at + 1;
        if (bytes.compare(from, 2, "\x1b[") == 0 && bytes.find('C', from) < end) from = bytes.find('C', from) + 1;
        const std::string text = bytes.substr(from, end - from);
        if (!text.empty() && text.find_first_of("\r\n") == std::string::npos) draws.push_back({at, text});
    }
    return draws;
}

// The digits of `text` read as one number ("1,234" gives 1234); -1 without any.
long long digitsOf(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (isdigit(c)) digits += c;
    return digits.empty() ? -1 : std::stoll(digits);
}

// The cycle a run progress line shows, or -1 for another text.
long long cycleOf(const std::string& text) {
    const size_t at = text.find("  cycle ");
    return at == std::string::npos ? -1 : digitsOf(text.substr(at + 8, text.find(' ', at + 8) - (at + 8)));
}

bool screenShowsProgress(const std::vector<std::string>& screen) {
    for (const std::string& line : screen)
        if (line.find("forces/s") != std::string::npos || line.find("field lines ") != std::string::npos)
            return true;
    return false;
}

// stdout with the figures that depend on the clock masked.
std::string withoutTimes(const std::string& text) {
    std::string out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        for (const char* label : {"processing time:", "total run time:", "force calculations/sec"})
            if (line.find(label) != std::string::npos) line = label;
        out += line + "\n";
    }
    return out;
}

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

// SIGUSR1 ends a run as SIGINT does: it is the signal an MPI launcher forwards.
TEST(ConsoleRun, InterruptWithoutTerminalEndsAtTheNextCheckpoint) {
    for (int sig : {SIGINT, SIGUSR1}) {
        SCOPED_TRACE(strsignal(sig));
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
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of ending the run";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string out = readFile(dir.file("out.txt"));
        EXPECT_NE(out.find("total run time:"), std::string::npos) << out;
        EXPECT_EQ(out.find("update cycles"), std::string::npos) << "Ctrl+C prints no report";
        EXPECT_TRUE(fileExists(dir.file("output/disc.png")));
    }
}

// ---- the progress line ----

TEST(ProgressLine, ShowsTheCurrentCycleAndGivesWayToEveryOutput) {
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 80, 80, 30);
    // A tiny constant: the run goes on until Ctrl+C ends it.
    Terminal t = startOnTerminal(dir.path, {"bmp=disc.bmp", "charges=100", "pngfilter=5", "constant=0.0000001",
                                            "threads=1", "fieldlines=8"}, 100);
    ASSERT_GT(t.pid, 0);
    ASSERT_TRUE(t.waitFor("forces/s", 3, 20)) << t.seen;
    ASSERT_GT(t.pressUntil("x", "acceleration", 1, 4), 0) << t.seen;
    const size_t report = t.seen.find("update cycles");
    ASSERT_TRUE(t.waitFor("forces/s", count(t.seen, "forces/s") + 1, 10)) << "no line after the report";
    ASSERT_GT(t.pressUntil("\x03", "total run time:", 1, 12), 0) << t.seen;
    ASSERT_EQ(t.finish(10), 0) << t.seen;

    // The line is drawn from the first cycle on, each time with the cycle the run
    // has reached: the report's count lies between the lines before and after it.
    const std::vector<Draw> draws = drawsIn(t.seen);
    std::vector<std::pair<size_t, long long>> cycles;
    for (const Draw& d : draws)
        if (cycleOf(d.text) >= 0) cycles.push_back({d.at, cycleOf(d.text)});
    ASSERT_GE(cycles.size(), 4u) << t.seen;
    EXPECT_EQ(cycles.front().second, 0);
    const size_t lineStart = t.seen.rfind('\n', report) + 1;
    const long long reported = digitsOf(t.seen.substr(lineStart, report - lineStart));
    ASSERT_GT(reported, 0);
    for (size_t i = 1; i < cycles.size(); ++i) {
        EXPECT_LE(cycles[i - 1].second, cycles[i].second);
        if (cycles[i - 1].first < report && cycles[i].first > report) {
            EXPECT_LE(cycles[i - 1].second, reported);
            EXPECT_GE(cycles[i].second, reported);
        }
    }
    EXPECT_TRUE(std::any_of(draws.begin(), draws.end(), [](const Draw& d) { return d.text == "field lines 0/8"; }))
        << "the final frame's pass is counted";

    // What the terminal shows at the end: every output line whole, not a trace
    // of the progress line, and stdout's "drawing field lines..." left standing
    // beside which the pass was counted.
    const std::vector<std::string> screen = screenOf(t.seen);
    EXPECT_FALSE(screenShowsProgress(screen)) << t.seen;
    char reportLine[64];
    snprintf(reportLine, sizeof reportLine, "%18s update cycles", groupNumber(uint64_t(reported)));
    EXPECT_NE(std::find(screen.begin(), screen.end(), reportLine), screen.end()) << t.seen;
    EXPECT_NE(std::find(screen.begin(), screen.end(), "drawing field lines..."), screen.end()) << t.seen;
}

TEST(ProgressLine, OnlyStderrOnANarrowTerminalLeavesStdoutAsInALog) {
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
    const std::vector<std::string> args = {"bmp=disc.bmp", "charges=60", "pngfilter=2000", "constant=0.05",
                                           "threads=1", "fieldlines=8"};
    Terminal t = startOnTerminal(dir.path, args, 40, dir.file("terminal-run.txt"));
    ASSERT_GT(t.pid, 0);
    ASSERT_EQ(t.finish(60), 0) << t.seen;

    // The same run with stderr into a file, as in a log.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(99);
        if (!freopen("/dev/null", "r", stdin) || !freopen("logged.txt", "w", stdout) ||
            !freopen("logged-err.txt", "w", stderr))
            _exit(97);
        std::vector<std::string> copy = args;
        execv(QUORVANT_BIN, argvOf(copy).data());
        _exit(98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string logged = readFile(dir.file("logged.txt"));
    ASSERT_NE(logged.find("update cycles"), std::string::npos) << logged;
    EXPECT_EQ(withoutTimes(readFile(dir.file("terminal-run.txt"))), withoutTimes(logged));
    // Stderr into a file gets no byte of the line: only the comparison with the
    // continuum, which every relaxation reports there.
    const std::string comparison = readFile(dir.file("logged-err.txt"));
    EXPECT_TRUE(comparison.starts_with("continuum: ")) << comparison;
    EXPECT_EQ(1, std::count(comparison.begin(), comparison.end(), '\n')) << comparison;

    const std::vector<Draw> draws = drawsIn(t.seen);
    ASSERT_FALSE(draws.empty()) << t.seen;
    EXPECT_EQ(cycleOf(draws.front().text), 0);
    for (const Draw& d : draws) EXPECT_LE(d.text.size(), 39u) << "cut before the last of 40 columns: " << d.text;
    const std::string comparisonLine = comparison.substr(0, comparison.size() - 1);
    const size_t at = t.seen.rfind(comparisonLine);
    ASSERT_NE(std::string::npos, at) << t.seen;
    EXPECT_TRUE(t.seen.substr(0, at).ends_with("\r\x1b[K")) << "the line is erased before the comparison";
    EXPECT_EQ(std::string::npos, t.seen.find('\x1b', at)) << "and not drawn again";
    for (const std::string& line : screenOf(t.seen)) {
        if (line != comparisonLine) {
            EXPECT_EQ(line, "");
        }
    }
}

TEST(ProgressLine, AnErrorMidRunErasesItBeforeItsMessage) {
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
    // The second checkpoint's snapshot can't replace a folder of its name.
    ASSERT_EQ(system(("mkdir -p '" + dir.file("disc/png/0000002.png") + "'").c_str()), 0);
    Terminal t = startOnTerminal(dir.path, {"bmp=disc.bmp", "charges=60", "pngfilter=2000", "constant=0.01",
                                            "threads=1", "periodicpngs"}, 100);
    ASSERT_GT(t.pid, 0);
    ASSERT_EQ(t.finish(60), 1) << t.seen;
    const size_t message = t.seen.find("rename disc/png/0000002.png: Is a directory");
    ASSERT_NE(message, std::string::npos) << t.seen;
    const std::vector<Draw> draws = drawsIn(t.seen);
    ASSERT_FALSE(draws.empty());
    EXPECT_LT(draws.front().at, message);
    const std::vector<std::string> screen = screenOf(t.seen);
    EXPECT_FALSE(screenShowsProgress(screen)) << t.seen;
    EXPECT_NE(std::find(screen.begin(), screen.end(), "rename disc/png/0000002.png: Is a directory"), screen.end());
}

// SIGTERM and SIGHUP end a run from outside: the line is erased first, and the
// run ends of the signal, as a parent expects. With every stream on the
// terminal, and with only stderr there (no key handling at all).
TEST(ProgressLine, SigtermAndSighupEraseItAndEndTheRunOfTheSignal) {
    const struct {
        int signal;
        bool onlyStderr;
    } cases[] = {{SIGTERM, false}, {SIGTERM, true}, {SIGHUP, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.onlyStderr ? ", only stderr" : ", every stream"));
        TempDir dir;
        writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
        // A tiny constant: the run goes on until the signal ends it.
        Terminal t = startOnTerminal(dir.path, {"bmp=disc.bmp", "charges=60", "pngfilter=5", "constant=0.0000001",
                                                "threads=1"},
                                     100, c.onlyStderr ? dir.file("stdout.txt") : "");
        ASSERT_GT(t.pid, 0);
        ASSERT_TRUE(t.waitFor("forces/s", 2, 20)) << t.seen;
        ASSERT_EQ(0, kill(t.pid, c.signal));
        t.waitFor(std::string(1, '\0'), 1, 10);  // to the end of its output
        int raw = 0;
        ASSERT_EQ(t.pid, waitpid(t.pid, &raw, 0));
        close(t.master);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signal) << std::hex << raw;
        EXPECT_FALSE(screenShowsProgress(screenOf(t.seen))) << t.seen;
        EXPECT_TRUE(t.seen.ends_with("\r\x1b[K")) << t.seen;
    }
}
