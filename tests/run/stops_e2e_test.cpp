// End to end: bad drawings, unwritable folders and sudden stops. A refused run
// says so in one line and leaves nothing; SIGINT and SIGTERM end a run at any
// moment with no part file, no tracer and no litter left; results stay under
// output/ whatever the drawing's path.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

namespace {

using Clock = std::chrono::steady_clock;

void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// A square plate of 20 x 12 px: traced and placed in a moment.
void writeSquare(const std::string& path) {
    writeBmp(path, 40, 30, [](int c, int r) { return c >= 8 && c < 32 && r >= 6 && r < 24; });
}

void writeSquarePng(const std::string& path) {
    writePng(path, PngImage{40, 30, PNG_COLOR_TYPE_GRAY, 8, false,
                            [](int c, int r) {
                                const uint16_t v = c >= 8 && c < 32 && r >= 6 && r < 24 ? 0 : 255;
                                return std::array<uint16_t, 4>{v, 0, 0, 0};
                            },
                            {}, {}, {}});
}

// Every name under `dir`, folders and files, relative to it, sorted.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

int lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

bool processGone(pid_t pid) {
    // A zombie still answers kill(pid, 0); init reaps an orphan at once.
    for (int i = 0; i < 100; ++i) {
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        usleep(10000);
    }
    return false;
}

// Waits until `condition` holds (up to 20 s).
bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        usleep(10000);
    }
    return false;
}

struct Ended {
    int raw;         // the wait status
    long maxRssKb;   // peak resident memory of the process and the children it waited for
    double seconds;  // from the signal (or the start) to the end
    std::string output;
};

Ended waitEnded(int pid, const std::string& cwd, Clock::time_point since) {
    Ended e{};
    struct rusage usage {};
    wait4(pid_t(pid), &e.raw, 0, &usage);
    e.seconds = std::chrono::duration<double>(Clock::now() - since).count();
    e.maxRssKb = usage.ru_maxrss;
    e.output = readFile(cwd + "/.quorvant-output");
    unlink((cwd + "/.quorvant-output").c_str());
    return e;
}

// A stand-in tracer that says who it is and then takes its time.
const char* SLOW_TRACER = "#!/bin/sh\necho $$ > potrace.pid\nexec sleep 60\n";

}  // namespace

// Out of range, or not a number: one line and status 1 before anything is made,
// the tracer included (the bitmap here would trace).
TEST(StopsRun, NumericOptionsOutOfRangeAreRefusedFirst) {
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"fieldlines=-1", "relax=fast"}, "fieldlines=-1: the number of field lines is a whole number from 0 to 10000\n"},
        {{"fieldlines=1000000"}, "fieldlines=1000000: the number of field lines is a whole number from 0 to 10000\n"},
        {{"fieldlines=12x"}, "fieldlines=12x: the number of field lines is a whole number from 0 to 10000\n"},
        {{"fieldradius=0"}, "fieldradius=0: the radius multiple of the field lines' start is a whole number from 1 to 1000\n"},
        {{"fieldradius=1001"},
         "fieldradius=1001: the radius multiple of the field lines' start is a whole number from 1 to 1000\n"},
        {{"charges=100001"}, "charges=100001: the number of charges is a whole number from 1 to 100000\n"},
        {{"charges=1000000", "chargesperpixel=10"},
         "charges=1000000: the number of charges is a whole number from 1 to 100000\n"},
        {{"charges=ten"}, "charges=ten: the number of charges is a whole number from 1 to 100000\n"},
        {{"chargesperpixel=1001"}, "chargesperpixel=1001: the density of the placement grid is a number from 0.001 to 1000\n"},
        {{"chargesperpixel=0.0009"},
         "chargesperpixel=0.0009: the density of the placement grid is a number from 0.001 to 1000\n"},
        {{"chargesperpixel=2x"}, "chargesperpixel=2x: the density of the placement grid is a number from 0.001 to 1000\n"},
        {{"threads=-2"}, "threads=-2: the thread count is a whole number from 0 to 1023\n"},
        {{"threads=two"}, "threads=two: the thread count is a whole number from 0 to 1023\n"},
        {{"pngfilter=-1"}, "pngfilter=-1: the checkpoint period is a whole number of cycles (0: the default)\n"},
        {{"chargeloc=inf,3"}, "chargeloc=inf,3: the start of the placement is two finite numbers x,y\n"},
        {{"chargeloc=1,nan"}, "chargeloc=1,nan: the start of the placement is two finite numbers x,y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        TempDir dir;
        writeSquare(dir.file("plate.bmp"));
        std::vector<std::string> args = {"bmp=plate.bmp"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runQuorvant(args, dir.path);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.output, r.output);
        EXPECT_EQ((std::vector<std::string>{"plate.bmp"}), listDir(dir.path));
    }
    // The ends of the ranges run.
    TempDir dir;
    writeSquare(dir.file("plate.bmp"));
    const RunResult r = runQuorvant({"bmp=plate.bmp", "charges=20", "fieldonly", "fieldlines=0", "fieldradius=1000",
                                     "threads=1", "chargesperpixel=1000"},
                                    dir.path);
    EXPECT_EQ(0, r.status) << r.output;
}

// The file named is the file read, PNG or BMP by its bytes; nothing else is
// ever traced in its place, and anything else is refused naming it.
TEST(StopsRun, ADrawingIsWhatItsBytesAre) {
    const std::string jpeg = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(200, 'j');
    const struct {
        const char* bmp;
        std::function<void(const TempDir&)> make;
        std::string output;  // "" for a run that traces
        const char* result;  // output file of a traced drawing
    } cases[] = {
        {"photo.png",
         [&](const TempDir& d) {
             writeText(d.file("photo.png"), jpeg);
             writeSquare(d.file("photo.bmp"));  // beside it: never traced instead
         },
         "bmp file \"photo.png\": not a PNG or BMP drawing\n", nullptr},
        {"x.png", [](const TempDir& d) { writeSquare(d.file("x.png")); }, "", "output/x-continuum.csv"},
        {"y.bmp", [](const TempDir& d) { writeSquarePng(d.file("y.bmp")); }, "", "output/y-continuum.csv"},
        {"PLATE.BMP", [](const TempDir& d) { writeSquare(d.file("PLATE.BMP")); }, "", "output/PLATE-continuum.csv"},
        {"disc", [](const TempDir& d) { writeSquare(d.file("disc.bmp")); }, "", "output/disc-continuum.csv"},
        {"disc", [](const TempDir& d) { writeSquarePng(d.file("disc.png")); }, "bmp file \"disc.bmp\" not found\n",
         nullptr},
        {"empty.bmp", [](const TempDir& d) { writeText(d.file("empty.bmp"), ""); },
         "bmp file \"empty.bmp\": not a PNG or BMP drawing\n", nullptr},
        {"notes.bmp", [](const TempDir& d) { writeText(d.file("notes.bmp"), "BMP is a picture format\n"); },
         "bmp file \"notes.bmp\": not a PNG or BMP drawing\n", nullptr},
        {"folder.bmp", [](const TempDir& d) { std::filesystem::create_directory(d.file("folder.bmp")); },
         "bmp file \"folder.bmp\": not a PNG or BMP drawing\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bmp);
        TempDir dir;
        c.make(dir);
        const std::vector<std::string> before = tree(dir.path);
        const RunResult r = runQuorvant({std::string("bmp=") + c.bmp, "solve", "charges=20", "threads=1"}, dir.path);
        if (c.result) {
            EXPECT_EQ(0, r.status) << r.output;
            EXPECT_TRUE(fileExists(dir.file(c.result)));
        } else {
            EXPECT_EQ(1, r.status);
            EXPECT_EQ(c.output, r.output);
            EXPECT_EQ(before, tree(dir.path));
        }
    }
}

// A drawing under another name than NAME.bmp continues from itself: the
// restart file names the file, the restart traces that file again and keeps
// the run's names.
TEST(StopsRun, ADrawingRestartsFromItself) {
    const struct {
        const char* file;
        bool png;
        const char* name;
    } cases[] = {{"x.png", false, "x"}, {"disc.old.bmp", false, "disc"}, {"y.bmp", true, "y"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        if (c.png)
            writeSquarePng(dir.file(c.file));
        else
            writeSquare(dir.file(c.file));
        writeSquarePng(dir.file(std::string(c.name) + ".bmp.png"));  // a decoy nobody names
        RunResult r = runQuorvant({std::string("bmp=") + c.file, "charges=20", "relax=fast", "fieldlines=4",
                                   "threads=1"},
                                  dir.path);
        ASSERT_EQ(0, r.status) << r.output;
        const std::string rst = dir.file(std::string(c.name) + ".rst");
        EXPECT_EQ(std::string("bmp=") + c.file + "\n", readFile(rst).substr(0, 5 + strlen(c.file)));
        std::filesystem::remove_all(dir.file("output"));
        r = runQuorvant({std::string("restart=") + c.name, "fieldlines=4", "threads=1"}, dir.path);
        EXPECT_EQ(0, r.status) << r.output;
        EXPECT_TRUE(fileExists(dir.file(std::string("output/") + c.name + ".png")));
    }
}

// Every refusal is one line, after which the folder is as it was: no empty
// NAME/png/, no output/, no SVG, no temporary bitmap.
TEST(StopsRun, ARefusedRunLeavesNothing) {
    const struct {
        const char* bmp;
        std::function<void(const TempDir&)> make;
        std::string last;  // the run's last line
    } cases[] = {
        {"missing.bmp", [](const TempDir&) {}, "bmp file \"missing.bmp\" not found\n"},
        {"blank.bmp", [](const TempDir& d) { writeText(d.file("blank.bmp"), ""); },
         "bmp file \"blank.bmp\": not a PNG or BMP drawing\n"},
        {"cut.png",
         [](const TempDir& d) {
             writeSquarePng(d.file("whole.png"));
             const std::string whole = readFile(d.file("whole.png"));
             writeText(d.file("cut.png"), whole.substr(0, whole.size() / 2));
             unlink(d.file("whole.png").c_str());
         },
         "png file \"cut.png\": "},
        {"cut.bmp",
         [](const TempDir& d) {
             writeText(d.file("cut.bmp"),
                       std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x10\0\0\0", 22) + "cut short");
         },
         "bmp to svg conversion failed\n"},
        {"white.bmp", [](const TempDir& d) { writeBmp(d.file("white.bmp"), 20, 20, [](int, int) { return false; }); },
         "no conductor: the drawing has no dark shape of 3 or more pixels\n"},
        {"speck.bmp",
         [](const TempDir& d) { writeBmp(d.file("speck.bmp"), 20, 20, [](int c, int r) { return c == 5 && r == 5; }); },
         "no conductor: the drawing has no dark shape of 3 or more pixels\n"},
        {"white.png",
         [](const TempDir& d) {
             writePng(d.file("white.png"),
                      PngImage{20, 20, PNG_COLOR_TYPE_GRAY, 8, false,
                               [](int, int) { return std::array<uint16_t, 4>{255, 0, 0, 0}; }, {}, {}, {}});
         },
         "no conductor: the drawing \"white.png\" has no pixel dark enough\n"},
    };
    for (const auto& c : cases) {
        for (const char* mode : {"relax", "solve", "capacitance"}) {
            SCOPED_TRACE(std::string(c.bmp) + " " + mode);
            TempDir dir;
            c.make(dir);
            const std::vector<std::string> before = tree(dir.path);
            // A capacitance run places no charges and refuses charges=.
            std::vector<std::string> args = {std::string("bmp=") + c.bmp, "threads=1"};
            if (std::string(mode) != "capacitance") args.push_back("charges=20");
            if (std::string(mode) != "relax") args.push_back(mode);
            const RunResult r = runQuorvant(args, dir.path);
            EXPECT_EQ(1, r.status);
            const size_t from = r.output.rfind('\n', r.output.size() >= 2 ? r.output.size() - 2 : 0);
            const std::string last = from == std::string::npos ? r.output : r.output.substr(from + 1);
            EXPECT_EQ(c.last, last.substr(0, c.last.size())) << r.output;
            EXPECT_EQ(before, tree(dir.path));
        }
    }
}

// Every folder and file the run writes is checked before the tracer runs: one
// line names the one in the way, and nothing is made. Permission bits do not
// stop root, so the unwritable folders here are paths through a file, and the
// read-only folder is tried only without root's rights.
TEST(StopsRun, AnUnwritableFolderIsNamedBeforeAnyWork) {
    const struct {
        std::function<void(const TempDir&)> make;
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {[](const TempDir& d) { writeText(d.file("output"), "a file"); }, {},
         "the run can't write into the folder \"output\": Not a directory\n"},
        {[](const TempDir& d) { writeText(d.file("output"), "a file"); }, {"solve"},
         "the run can't write into the folder \"output\": Not a directory\n"},
        {[](const TempDir& d) { writeText(d.file("output"), "a file"); }, {"capacitance"},
         "the run can't write into the folder \"output\": Not a directory\n"},
        {[](const TempDir& d) { writeText(d.file("plate"), "a file"); }, {},
         "the run can't write into the folder \"plate/png\": Not a directory\n"},
        {[](const TempDir& d) { std::filesystem::create_directories(d.file("output/plate.png")); }, {},
         "the run can't write \"output/plate.png\": Is a directory\n"},
        {[](const TempDir& d) { std::filesystem::create_directories(d.file("plate.svg")); }, {"solve"},
         "the run can't write \"plate.svg\": Is a directory\n"},
        {[](const TempDir& d) { std::filesystem::create_directories(d.file("plate.rst")); }, {},
         "the run can't write \"plate.rst\": Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        TempDir dir;
        writeSquare(dir.file("plate.bmp"));
        c.make(dir);
        const std::vector<std::string> before = tree(dir.path);
        std::vector<std::string> args = {"bmp=plate.bmp", "threads=1"};
        // A capacitance run places no charges and refuses charges=.
        if (std::find(c.args.begin(), c.args.end(), "capacitance") == c.args.end()) args.push_back("charges=20");
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runQuorvant(args, dir.path);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.output, r.output);
        EXPECT_EQ(before, tree(dir.path));
    }
}

TEST(StopsRun, AReadOnlyFolderIsNamedBeforeAnyWork) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    TempDir dir;
    std::filesystem::create_directory(dir.file("work"));
    writeSquare(dir.file("work/plate.bmp"));
    chmod(dir.file("work").c_str(), 0555);
    const RunResult r = runQuorvant({"bmp=plate.bmp", "charges=20"}, dir.file("work"));
    chmod(dir.file("work").c_str(), 0755);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("the run can't write into the folder \".\": Permission denied\n", r.output);
}

// The results of a drawing reached through ".." or by an absolute path go
// into output/ under the drawing's file name; its frames and restart file
// beside it, in NAME/png/ and NAME.rst. A plain relative path keeps its folders.
TEST(StopsRun, ResultsStayInOutputWhateverThePath) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("work/sub"));
    std::filesystem::create_directories(dir.file("draw"));
    writeSquare(dir.file("draw/tri.bmp"));
    writeSquare(dir.file("work/sub/disc.bmp"));
    const std::vector<std::string> run = {"charges=20", "relax=fast", "fieldlines=4", "threads=1", "periodicpngs"};
    const std::vector<std::string> results = {"tri-continuum.csv", "tri-density.png", "tri-density.svg",
                                              "tri-field.png",     "tri-field.svg",   "tri-heat.png",
                                              "tri.csv",           "tri.png"};
    for (const std::string& bmp : {std::string("../draw/tri.bmp"), dir.file("draw/tri.bmp"),
                                   std::string("../work/../draw/tri.bmp")}) {
        SCOPED_TRACE(bmp);
        std::vector<std::string> args = {"bmp=" + bmp};
        args.insert(args.end(), run.begin(), run.end());
        const RunResult r = runQuorvant(args, dir.file("work"));
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_EQ(results, listDir(dir.file("work/output")));
        EXPECT_EQ((std::vector<std::string>{"draw", "work"}), listDir(dir.path));
        EXPECT_EQ((std::vector<std::string>{"tri", "tri.bmp", "tri.rst", "tri.svg"}), listDir(dir.file("draw")));
        EXPECT_TRUE(fileExists(dir.file("draw/tri/png/0000000.png")));
        std::filesystem::remove_all(dir.file("work/output"));
        std::filesystem::remove_all(dir.file("draw/tri"));
    }
    std::vector<std::string> args = {"bmp=sub/disc.bmp"};
    args.insert(args.end(), run.begin(), run.end());
    const RunResult r = runQuorvant(args, dir.file("work"));
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_TRUE(fileExists(dir.file("work/output/sub/disc.png")));
}

// A 6000 x 6000 drawing of random noise is within the bitmap limits; its
// trace would take potrace several GiB. The tracer's memory limit ends it
// with one line, and the run's peak memory, tracer included, stays under 1 GiB.
TEST(StopsRun, NoiseIsRefusedWithinTheMemoryLimit) {
    TempDir dir;
    std::mt19937 random(35);
    std::vector<uint8_t> bits(size_t(6000) * 6000);
    for (auto& b : bits) b = uint8_t(random() & 1);
    writePng(dir.file("noise.png"),
             PngImage{6000, 6000, PNG_COLOR_TYPE_GRAY, 1, false,
                      [&](int c, int r) { return std::array<uint16_t, 4>{bits[size_t(r) * 6000 + size_t(c)], 0, 0, 0}; },
                      {}, {}, {}});
    std::vector<uint8_t>().swap(bits);
    const int pid = startQuorvant({"bmp=noise.png", "threads=1"}, dir.path);
    ASSERT_GT(pid, 0);
    const Ended e = waitEnded(pid, dir.path, Clock::now());
    ASSERT_TRUE(WIFEXITED(e.raw));
    EXPECT_EQ(1, WEXITSTATUS(e.raw));
    EXPECT_EQ("the drawing \"noise.png\" needs more than the tracer's memory limit of 768 MiB: too many separate "
              "shapes or too long an outline to trace\n",
              e.output);
    EXPECT_LT(e.maxRssKb, 1024 * 1024);
    EXPECT_EQ((std::vector<std::string>{"noise.png"}), listDir(dir.path));
}

// SIGINT and SIGTERM at several moments: while the tracer runs (sent to
// quorvant alone), while the field lines are drawn, in the cycle loop. Each
// ends the run within 3 s; no part file, tracer or made folder is left.
// SIGINT ends with status 0, SIGTERM by the signal itself.
TEST(StopsRun, SignalsAtAnyMomentEndTheRunCleanly) {
    const struct {
        const char* moment;
        bool png;
        bool slowTracer;
        std::vector<std::string> args;
        std::function<bool(const TempDir&)> reached;
        int signal;
        std::vector<std::string> left;  // what stays beside the drawing
        int times = 1;                  // signals sent
        double within = 3.0;            // seconds from the signal to the end
    } cases[] = {
        {"tracing a BMP", false, true, {}, [](const TempDir& d) { return fileExists(d.file("potrace.pid")); }, SIGINT,
         {"plate.bmp", "potrace", "potrace.pid"}},
        {"tracing a PNG", true, true, {}, [](const TempDir& d) { return fileExists(d.file("potrace.pid")); }, SIGINT,
         {"plate.png", "potrace", "potrace.pid"}},
        {"tracing a PNG", true, true, {}, [](const TempDir& d) { return fileExists(d.file("potrace.pid")); }, SIGTERM,
         {"plate.png", "potrace", "potrace.pid"}},
        {"drawing field lines",
         false,
         false,
         {"charges=20000", "chargesperpixel=40", "fieldonly", "fieldlines=10000"},
         [](const TempDir& d) { return readFile(d.file(".quorvant-output")).find("drawing field lines") != std::string::npos; },
         SIGINT,
         {"output", "plate", "plate.bmp", "plate.svg", "plate/png", "plate/png/0000000.png"}},
        {"in the cycle loop",
         false,
         false,
         {"charges=200", "pngfilter=20", "constant=0.00001", "periodicpngs"},
         [](const TempDir& d) { return fileExists(d.file("plate/png/0000003.png")); },
         SIGTERM,
         {}},
        // Twice before the next checkpoint: the run ends there, without its final frame.
        {"in the cycle loop, twice",
         false,
         false,
         {"charges=200", "pngfilter=2000", "constant=0.00001", "fieldlines=10000"},
         [](const TempDir& d) { return fileExists(d.file("plate.rst")); },
         SIGINT,
         {"output", "plate", "plate.bmp", "plate.rst", "plate.svg", "plate/png", "plate/png/0000000.png"},
         2,
         8.0},  // the wait for the checkpoint counts here, which is no long phase
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.moment) + (c.signal == SIGINT ? ", SIGINT" : ", SIGTERM"));
        TempDir dir;
        const std::string drawing = c.png ? "plate.png" : "plate.bmp";
        if (c.png)
            writeSquarePng(dir.file(drawing));
        else
            writeSquare(dir.file(drawing));
        if (c.slowTracer) writeText(dir.file("potrace"), SLOW_TRACER, 0755);
        std::vector<std::string> args = {"bmp=" + drawing, "threads=1", "fieldlines=4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const int pid = startQuorvant(args, dir.path);
        ASSERT_GT(pid, 0);
        const bool reached = waitFor([&] { return c.reached(dir); });
        if (!reached) kill(pid, SIGKILL);  // no run is left behind
        ASSERT_TRUE(reached);
        const auto sent = Clock::now();
        for (int k = 0; k < c.times; ++k) {
            if (k > 0) usleep(20000);
            kill(pid, c.signal);
        }
        // A run that ignores the signal is ended after 10 s all the same.
        // (Until it is waited for, the process id is still this run's.)
        std::atomic<bool> ended{false};
        std::thread guard([pid, sent, &ended] {
            while (!ended && Clock::now() - sent < std::chrono::seconds(10)) usleep(20000);
            if (!ended) kill(pid_t(pid), SIGKILL);
        });
        const Ended e = waitEnded(pid, dir.path, sent);
        ended = true;
        guard.join();
        EXPECT_LT(e.seconds, c.within);
        if (c.signal == SIGINT) {
            ASSERT_TRUE(WIFEXITED(e.raw)) << e.output;
            EXPECT_EQ(0, WEXITSTATUS(e.raw)) << e.output;
            EXPECT_EQ(1, lines(e.output.substr(e.output.rfind("interrupted")))) << e.output;
        } else {
            ASSERT_TRUE(WIFSIGNALED(e.raw)) << e.output;
            EXPECT_EQ(SIGTERM, WTERMSIG(e.raw));
        }
        if (c.slowTracer) {
            const pid_t tracer = pid_t(std::stoi(readFile(dir.file("potrace.pid"))));
            EXPECT_TRUE(processGone(tracer));
        }
        const std::vector<std::string> now = tree(dir.path);
        for (const std::string& name : now) EXPECT_EQ(std::string::npos, name.find(".tmp")) << name;
        for (const std::string& name : now) EXPECT_EQ(std::string::npos, name.find(".pbm-")) << name;
        if (!c.left.empty()) {
            EXPECT_EQ(c.left, now);
        }
    }
}
