// Whole runs under mpirun: any rank count gives the files and report of a single
// process, SIGUSR1 ends every rank gracefully, and a failure on one rank ends
// the job with the last restart file intact.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

namespace {

// Open MPI leaves memory behind at exit, much of it from plugins it has unloaded
// by then, so no suppression can name it: LeakSanitizer is off for the ranks
// (address and undefined-behaviour checks stay on). Under ThreadSanitizer the
// library's own threads would need instrumented builds: these runs are skipped.
#if !QUORVANT_MPI
#define SKIP_WITHOUT_MPI() GTEST_SKIP() << "built without MPI"
#elif defined(__SANITIZE_THREAD__)
#define SKIP_WITHOUT_MPI() GTEST_SKIP() << "Open MPI is not instrumented for ThreadSanitizer"
#else
#define SKIP_WITHOUT_MPI() (void)0
#endif

// 40 charges in a disc of radius 20 with a large step settle after 250 cycles,
// park on vertices and leave them again; a crawling step keeps a run going
// until it is stopped.
const std::vector<std::string> SETTLING = {"bmp=disc.bmp", "charges=40", "pngfilter=50", "constant=2",
                                           "threads=1", "fieldlines=16"};
const std::vector<std::string> CRAWLING = {"bmp=disc.bmp", "charges=40", "pngfilter=5", "constant=0.0000001",
                                           "threads=1", "fieldlines=16"};

struct Job {
    pid_t pid = -1;
    std::string out, err;  // files that take stdout and stderr
};

// Starts `mpirun -np ranks` (ranks 0: the binary alone) in dir.
Job start(const TempDir& dir, int ranks, std::vector<std::string> args) {
    Job job{-1, dir.file("out.txt"), dir.file("err.txt")};
    if (ranks > 0) {
        // Root may run it only when it says so; a 2-core machine takes more ranks
        // than cores only when allowed to; -q keeps the launcher's notices short.
        const std::vector<std::string> launcher = {"mpirun", "-q", "--oversubscribe", "-np", std::to_string(ranks),
                                                   QUORVANT_BIN};
        args.insert(args.begin(), launcher.begin(), launcher.end());
    } else {
        args.insert(args.begin(), QUORVANT_BIN);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    job.pid = fork();
    if (job.pid == 0) {
        setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
        setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
#if defined(__SANITIZE_ADDRESS__)
        if (ranks > 0) {
            const char* options = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
        }
#endif
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(job.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(job.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || chdir(dir.path.c_str()) != 0) _exit(99);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execvp(argv[0], argv.data());
        _exit(98);
    }
    return job;
}

// The exit status, -1 for a signal; a job still running after a minute is
// ended (and fails the test) instead of hanging it.
int finish(const Job& job) {
    int raw = 0;
    for (int waited = 0; waitpid(job.pid, &raw, WNOHANG) == 0; ++waited) {
        if (waited == 600) {
            kill(job.pid, SIGKILL);
            waitpid(job.pid, &raw, 0);
            ADD_FAILURE() << "still running after a minute";
            break;
        }
        usleep(100 * 1000);
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct Result {
    int status;
    std::string out, err;
};

Result run(const TempDir& dir, int ranks, const std::vector<std::string>& args) {
    const Job job = start(dir, ranks, args);
    const int status = finish(job);
    return {status, readFile(job.out), readFile(job.err)};
}

// The console output without the lines that measure time.
std::string withoutTimes(const std::string& text) {
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("force calculations/sec") != std::string::npos || line.starts_with("processing time:") ||
            line.starts_with("total run time:"))
            continue;
        kept += line + "\n";
    }
    return kept;
}

bool waitForFile(const std::string& path, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!fileExists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(20 * 1000);
    }
    return true;
}

// The pid of the given rank among the launcher's children.
pid_t rankProcess(pid_t launcher, int rank) {
    const std::string wanted = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
    for (int attempt = 0; attempt < 100; ++attempt, usleep(50 * 1000)) {
        std::istringstream children(readFile("/proc/" + std::to_string(launcher) + "/task/" +
                                             std::to_string(launcher) + "/children"));
        for (pid_t child; children >> child;) {
            const std::string env = readFile("/proc/" + std::to_string(child) + "/environ");
            std::istringstream vars(env);
            for (std::string var; std::getline(vars, var, '\0');)
                if (var == wanted) return child;
        }
    }
    return -1;
}

}  // namespace

TEST(RanksRun, AnyRankCountWritesTheFilesAndReportOfOneProcess) {
    SKIP_WITHOUT_MPI();
    std::vector<std::string> fast = SETTLING;
    fast.push_back("relax=fast");
    // Checkpoints further apart than the fast run's window for rest: every rank
    // tests at the same cycles between them.
    std::vector<std::string> fastApart = fast;
    std::replace(fastApart.begin(), fastApart.end(), std::string("pngfilter=50"), std::string("pngfilter=1000"));
    for (const std::vector<std::string>& args : {SETTLING, fast, fastApart}) {
        SCOPED_TRACE(args.back());
        TempDir alone;
        writeDiscBmp(alone.file("disc.bmp"), 60, 60, 20);
        const Result single = run(alone, 0, args);
        ASSERT_EQ(0, single.status) << single.out;
        ASSERT_NE(std::string::npos, single.out.find("update cycles")) << "did not settle: " << single.out;
        const char* files[] = {"disc.rst", "output/disc.png", "output/disc.csv", "disc/png/0000000.png"};

        for (int ranks : {2, 3}) {
            SCOPED_TRACE(testing::Message() << ranks << " ranks");
            TempDir dir;
            writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
            const Result job = run(dir, ranks, args);
            ASSERT_EQ(0, job.status) << job.out << job.err;
            EXPECT_EQ(withoutTimes(single.out), withoutTimes(job.out));
            for (const char* file : files) {
                const std::string mine = readFile(dir.file(file));
                EXPECT_FALSE(mine.empty()) << file;
                EXPECT_TRUE(mine == readFile(alone.file(file))) << file << " differs";
            }
        }
    }
}

TEST(RanksRun, StopSignalEndsEveryRankAtTheNextCheckpoint) {
    SKIP_WITHOUT_MPI();
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
    const Job job = start(dir, 2, CRAWLING);
    // The first restart file comes from the cycle loop: every rank is in it.
    ASSERT_TRUE(waitForFile(dir.file("disc.rst"), 30));
    kill(job.pid, SIGUSR1);
    EXPECT_EQ(0, finish(job)) << readFile(job.out) << readFile(job.err);
    const std::string out = readFile(job.out);
    EXPECT_NE(std::string::npos, out.find("total run time:")) << out;
    EXPECT_EQ(std::string::npos, out.find("update cycles")) << "a stop prints no report";
    EXPECT_TRUE(fileExists(dir.file("output/disc.png")));
}

TEST(RanksRun, KilledRankEndsTheJobAndTheRestartFileGoesOnWithAnyRankCount) {
    SKIP_WITHOUT_MPI();
    TempDir dir;
    writeDiscBmp(dir.file("disc.bmp"), 60, 60, 20);
    const Job job = start(dir, 2, CRAWLING);
    ASSERT_TRUE(waitForFile(dir.file("disc.rst"), 30));
    const pid_t follower = rankProcess(job.pid, 1);
    ASSERT_GT(follower, 0);
    usleep(200 * 1000);  // a few more checkpoints
    kill(follower, SIGKILL);
    EXPECT_NE(0, finish(job)) << "the job went on without a rank";
    const std::string rst = readFile(dir.file("disc.rst"));
    ASSERT_NE(std::string::npos, rst.find("charges=40\n")) << rst;
    EXPECT_EQ(40, std::count(rst.begin(), rst.end(), '\n') - 8) << "not a whole file: " << rst;

    // The file goes on alone and with three ranks, to the same final frame.
    const Result alone = run(dir, 0, {"restart=disc", "fieldonly", "fieldlines=16"});
    ASSERT_EQ(0, alone.status) << alone.out;
    const std::string frame = readFile(dir.file("output/disc.png"));
    remove(dir.file("output/disc.png").c_str());
    const Result three = run(dir, 3, {"restart=disc", "fieldonly", "fieldlines=16"});
    ASSERT_EQ(0, three.status) << three.out << three.err;
    EXPECT_EQ(withoutTimes(alone.out), withoutTimes(three.out));
    EXPECT_TRUE(frame == readFile(dir.file("output/disc.png")));
}

// Rank 0 fails in its start-up while the others wait for it: every rank ends,
// with rank 0's one line and status 1.
TEST(RanksRun, StartUpErrorEndsEveryRankWithOneLine) {
    SKIP_WITHOUT_MPI();
    TempDir dir;
    const Result job = run(dir, 2, {"bmp=nothere.bmp"});
    EXPECT_EQ(1, job.status) << job.err;
    EXPECT_EQ("bmp file \"nothere.bmp\" not found\n", job.out);
}
