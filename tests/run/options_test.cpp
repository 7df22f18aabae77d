// The command line: values, defaults, the usage text and every refusal.
#include "run/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <regex>
#include <string>
#include <vector>

#include "run/version.h"
#include "tests/support.h"

namespace {

// What one parse leaves behind: sim holds the run's settings, opt what the command line alone
// decides, such as the thread count or whether a restart was named. Tests read both, since some
// options show up in each half.
struct Parsed {
    Simulation sim;
    Options opt;
};

// Runs parseOptions over sim defaults, as a command line would, and fails the test if the options
// are refused. The failure is not fatal, so p still comes back, half filled. args is this call's
// own copy and dies on return, so a pointer into it may be compared with null afterwards but not
// read.
Parsed parse(std::vector<std::string> args) {
    Parsed p{};
    setSimulationDefaults(p.sim);
    // The program name takes slot 0, as in a real argv. It has to go in before the pointers are
    // collected, because the insertion moves the strings and would leave earlier data() pointers
    // dangling.
    args.insert(args.begin(), "quorvant");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The closing null follows the C convention for argv. It is not counted: the argc passed below
    // comes from args.size(), which leaves it out.
    argv.push_back(nullptr);
    const char* message = parseOptions(p.sim, int(args.size()), argv.data(), p.opt);
    EXPECT_EQ(nullptr, message) << message;
    return p;
}

// The message parseOptions returns for args, or "" when it takes them.
std::string refusal(std::vector<std::string> args) {
    Simulation sim{};
    // The same defaults as in parse, so that a refusal depends on the arguments alone and not on
    // unset fields. The pngfilter limit, for one, is worked out from the default of 500 charges
    // when no charges= is given.
    setSimulationDefaults(sim);
    Options opt;
    args.insert(args.begin(), "quorvant");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* message = parseOptions(sim, int(args.size()), argv.data(), opt);
    // A null message means the options were accepted. Turning it into "" lets a table hold
    // accepted and refused rows in one string column.
    return message ? message : "";
}

// Everything in a folder but the file runQuorvant uses for the output.
std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        // Only the two directory links are dropped, so a file of any other name counts. The order
        // is that of readdir, which is unspecified; the tests here ask only whether the list is
        // empty.
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

}  // namespace

// One command line with many options at once, so it also shows that they don't disturb each other.
// "fieldonlyfoo" still sets fieldonly: that flag is matched by its beginning, unlike "animate",
// where a longer word is refused.
TEST(Options, Values) {
    const Parsed p = parse({"bmp=shapes/disc.old.bmp", "constant=0.01", "charges=200", "chargeloc=10,20",
                            "chargesperpixel=2", "fieldonlyfoo", "markmaxfield", "periodicpngs", "fieldalways",
                            "fieldradius=3", "fieldlines=12", "threads=3", "color3=0x10,020,300", "color1=1,2,3x"});
    // The name is cut at the first dot of the file name, not the last: "disc.old.bmp" gives
    // "disc", and the folder stays in front.
    EXPECT_STREQ(p.sim.name, "shapes/disc");
    EXPECT_EQ(p.sim.constant, 0.01);
    EXPECT_EQ(p.sim.requestedCharges, 200u);
    // No pngfilter= was given, so the period follows from the charge count: 1e9 / (200 * 200) =
    // 25000.
    EXPECT_EQ(p.sim.pngfilter, 25000u);
    EXPECT_EQ(p.opt.sx, 10.0);
    EXPECT_EQ(p.opt.sy, 20.0);
    EXPECT_NE(p.opt.chargeloc, nullptr);
    EXPECT_EQ(p.sim.chargesperpixel, 2.0);
    EXPECT_EQ(p.sim.fieldonly, 1);
    EXPECT_EQ(p.sim.markmaxfield, 1);
    EXPECT_EQ(p.sim.periodicpngs, 1);
    EXPECT_EQ(p.sim.fieldalways, 1);
    EXPECT_EQ(p.sim.fieldradius, 3u);
    EXPECT_EQ(p.sim.fieldlines, 12u);
    EXPECT_EQ(p.opt.threadCount, 3);
    // Colour parts are read with C number prefixes and kept modulo 256: 0x10 is 16, the octal 020
    // is 16 too, and 300 - 256 = 44. In color1 the "x" after the last 3 is ignored.
    EXPECT_EQ(p.sim.color3[0], 16);
    EXPECT_EQ(p.sim.color3[1], 16);
    EXPECT_EQ(p.sim.color3[2], 44);
    EXPECT_EQ(p.sim.color1[2], 3);
    EXPECT_EQ(p.opt.restart, nullptr);
}

// opt.relax stays at -1 when no relax= is given, while sim.relax already holds the classic
// default. The pair thus tells a classic run that was asked for from one that was merely not
// changed.
TEST(Options, Relaxation) {
    EXPECT_EQ(-1, parse({"bmp=x"}).opt.relax);
    EXPECT_EQ(RELAX_CLASSIC, parse({"bmp=x"}).sim.relax);
    EXPECT_EQ(RELAX_FAST, parse({"bmp=x", "relax=fast"}).opt.relax);
    EXPECT_EQ(RELAX_FAST, parse({"bmp=x", "relax=fast"}).sim.relax);
    // When an option is repeated, the last one wins.
    EXPECT_EQ(RELAX_CLASSIC, parse({"restart=x", "relax=fast", "relax=classic"}).opt.relax);
}

// The extension is looked for after the last slash only. A dot in a folder, as in "../shapes" or
// "maps.new", must survive, or the name would be cut short in the middle of the path. A percent
// sign is kept as plain text.
TEST(Options, BaseNameCutsTheFileNameOnly) {
    const struct {
        const char* bmp;
        const char* name;
    } cases[] = {
        {"bmp=disc", "disc"},
        {"bmp=disc.bmp", "disc"},
        {"bmp=../shapes/disc.bmp", "../shapes/disc"},
        {"bmp=maps.new/plate.bmp", "maps.new/plate"},
        {"bmp=a b/%s.bmp", "a b/%s"},
    };
    for (const auto& c : cases) EXPECT_STREQ(parse({c.bmp}).sim.name, c.name) << c.bmp;
}

// The default is 1e9 / charges^2 rounded down, but at least 1. 22360 squared is 499,969,600, which
// goes into 1e9 twice; 22361 squared is 500,014,321, which goes once. The largest 32-bit count
// needs a 64-bit square: in 32 bits it would wrap to 1 and give a period of 1e9.
TEST(Options, DefaultCheckpointPeriod) {
    const struct {
        const char* charges;
        uint32_t pngfilter;
    } cases[] = {
        {"charges=500", 4000}, {"charges=1000", 1000}, {"charges=10000", 10},
        {"charges=22360", 2},  {"charges=22361", 1},   {"charges=4294967295", 1},
    };
    // At a restart, where a bitmap start's limit on the count does not apply.
    for (const auto& c : cases) EXPECT_EQ(parse({"restart=x", c.charges}).sim.pngfilter, c.pngfilter) << c.charges;
    // pngfilter=0 asks for the default, here 1e9 / 500^2 = 4000, and not for a period of zero
    // cycles.
    EXPECT_EQ(parse({"bmp=x", "pngfilter=0"}).sim.pngfilter, 4000u);
    EXPECT_EQ(parse({"bmp=x", "pngfilter=7"}).sim.pngfilter, 7u);
    // A later 0 brings the default back; it does not leave the earlier 7 in force.
    EXPECT_EQ(parse({"bmp=x", "pngfilter=7", "pngfilter=0"}).sim.pngfilter, 4000u);
    // Zero charges only make sense at a restart, whose file holds the period.
    EXPECT_EQ(parse({"restart=x", "charges=0"}).sim.pngfilter, 1u);
}

// A key or Ctrl+C is answered at the next checkpoint, so a bitmap start may not
// put more than about 1e11 pair terms between two (100 times the default), a
// cycle counting as at least 1000; the default period always passes.
TEST(Options, CheckpointPeriodLimit) {
    // The limit is 1e11 / max(charges^2, 1000), or the default period if that is longer. 500
    // charges give 1e11 / 250,000 = 400,000. 10 charges count as 1000 terms and give 1e8. With 3
    // charges the same 1e8 lies below the default 1e9 / 9 = 111,111,111, so the default is the
    // limit. Some rows put charges= after pngfilter=, so the check can only be made once all
    // arguments are read.
    const struct {
        std::vector<std::string> args;
        // Empty when the options are accepted, to match what refusal returns.
        std::string message;
    } cases[] = {
        {{"bmp=x", "pngfilter=400000"}, ""},
        {{"bmp=x", "pngfilter=400001"}, "pngfilter=400001: charges=500 allows at most 400000 cycles between checkpoints"},
        {{"bmp=x", "pngfilter=4294967295", "charges=10000"},
         "pngfilter=4294967295: charges=10000 allows at most 1000 cycles between checkpoints"},
        {{"bmp=x", "charges=10", "pngfilter=100000001"},
         "pngfilter=100000001: charges=10 allows at most 100000000 cycles between checkpoints"},
        {{"bmp=x", "charges=3", "pngfilter=111111111"}, ""},  // the default, over 1e8
        {{"bmp=x", "charges=3", "pngfilter=111111112"},
         "pngfilter=111111112: charges=3 allows at most 111111111 cycles between checkpoints"},
        {{"bmp=x", "charges=1", "pngfilter=1000000000"}, ""},
        {{"bmp=x", "charges=100000", "pngfilter=10"}, ""},  // the most charges
        {{"bmp=x", "charges=100000", "pngfilter=11"},
         "pngfilter=11: charges=100000 allows at most 10 cycles between checkpoints"},
        {{"restart=x", "pngfilter=4294967295"}, ""},  // the restart file's period wins
    };
    // The trace prints args[1], so each row needs at least two arguments.
    for (const auto& c : cases) EXPECT_EQ(c.message, refusal(c.args)) << c.args[1];
}

// constant= takes a positive finite number within [1e-9, 1000], for a bitmap
// start and a restart alike, and nothing after it.
TEST(Options, ConstantRange) {
    const std::string range = ": the motion constant is a number from 1e-09 to 1000";
    const struct {
        const char* value;
        // Zero can stand for a refusal because it lies outside the range itself and so is no value
        // a row could expect to be taken. The rows 9.9e-10 and 1000.0001 sit just outside the two
        // bounds. nan compares false with both of them, so a check that only asks "below or
        // above?" would let it through.
        double taken;  // 0: refused
    } cases[] = {
        {"0.005", 0.005}, {"1e-9", 1e-9}, {"1000", 1000}, {"2.5e2", 250},
        {"0", 0},         {"-0.005", 0},  {"9.9e-10", 0}, {"1000.0001", 0},
        {"1e300", 0},     {"inf", 0},     {"nan", 0},     {"", 0},
        {"0.01x", 0},     {"fast", 0},
    };
    for (const auto& c : cases) {
        for (const char* start : {"bmp=x", "restart=x"}) {
            SCOPED_TRACE(std::string(start) + " constant=" + c.value);
            const std::vector<std::string> args = {start, std::string("constant=") + c.value};
            if (c.taken != 0) {
                EXPECT_EQ(c.taken, parse(args).sim.constant);
            } else {
                // The message quotes the value as it was typed, not the number read from it, so
                // "", "nan" and "0.01x" come back unchanged.
                EXPECT_EQ(std::string("constant=") + c.value + range, refusal(args));
            }
        }
    }
}

// framescale= takes a whole number from 1 to 8 and nothing after it; animate
// and labels are flags, off by default.
TEST(Options, FramesAndAnimation) {
    // The row of twenty nines does not fit in 64 bits; it must be refused as well, not wrapped or
    // clamped into 1 to 8. "1.5" and "2x" show that reading a valid leading digit is not enough.
    const struct {
        const char* value;
        int taken;  // 0: refused
    } cases[] = {
        {"1", 1}, {"3", 3}, {"8", 8}, {"0", 0}, {"9", 0}, {"-2", 0}, {"", 0}, {"2x", 0}, {"1.5", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::vector<std::string> args = {"bmp=x", std::string("framescale=") + c.value};
        if (c.taken != 0)
            EXPECT_EQ(c.taken, parse(args).sim.framescale);
        else
            EXPECT_EQ(std::string("framescale=") + c.value + ": the frame scale is a whole number from 1 to 8",
                      refusal(args));
    }
    const Parsed none = parse({"bmp=x"});
    // Without the option the field holds 0, a value that framescale= itself refuses, so 0 here can
    // only mean that no scale was given.
    EXPECT_EQ(none.sim.framescale, 0);
    EXPECT_EQ(none.sim.animate, 0);
    EXPECT_EQ(none.sim.labels, 0);
    const Parsed both = parse({"restart=x", "animate", "labels"});
    EXPECT_EQ(both.sim.animate, 1);
    EXPECT_EQ(both.sim.labels, 1);
    // The parser's own text for an unknown option ends in a newline, unlike the range messages
    // above. The program prints one more after either, which is why the tables of whole runs below
    // expect two newlines here and one there.
    EXPECT_EQ(refusal({"bmp=x", "animated"}), "unrecognized option \"animated\"\n");
}

// 1023 is the highest count taken; 1024 is refused in the table of refusals below.
TEST(Options, ThreadCount) {
    EXPECT_EQ(parse({"bmp=x", "threads=1"}).opt.threadCount, 1);
    EXPECT_EQ(parse({"bmp=x", "threads=1023"}).opt.threadCount, 1023);
    uint32_t cpus = 0;
    // Null means success, and the count comes back through the argument. The test has to stop on a
    // failure, since the default below is compared with this number.
    ASSERT_EQ(getNumberOfProcessors(cpus), nullptr);
    EXPECT_GE(cpus, 1u);
    const Parsed p = parse({"bmp=x"});
    EXPECT_EQ(p.opt.threadCount, int(cpus));
    // The processor count goes into opt only; parsing leaves sim.threads at 0.
    EXPECT_EQ(p.sim.threads, 0);
}

// The program itself runs here, in an empty folder, so that the last check can show that it wrote
// nothing. A call without arguments counts as an error with status 1, though it prints much the
// same text as --help, which ends with 0.
TEST(Options, UsageWithoutArguments) {
    TempDir dir;
    const RunResult r = runQuorvant({}, dir.path);
    EXPECT_EQ(r.status, 1);
    // The text is compared byte for byte, so a new option or a changed default in the usage has to
    // be entered here too.
    EXPECT_EQ(r.output,
              "\nquorvant 1.0\n\n"
              "use: quorvant [options]\n"
              "  options:\n"
              "  bmp=<file path>      get conductor shape from this black on white image\n"
              "  charges=n            add n charges to conductor interior (default 500)\n"
              "  chargeloc=x,y        BMP file coordinate for adding charges (default: center)\n"
              "  chargesperpixel=f    density of added charges, default 1.00\n"
              "  pngfilter=n          write a png file every n cycles (default: 1B/(chargecount^2)\n"
              "  constant=f           set constant to f (default 0.005)\n"
              "  fieldalways          field lines for all PNGs, otherwise last only\n"
              "  fieldonly            plot the field lines and then exit\n"
              "  markmaxfield         mark surface position of max field when drawing field lines\n"
              "  periodicpngs         write PNG file snapshots periodically (to observe progress)\n"
              "  solve                solve for the continuous charge density only, no relaxation\n"
              "  relax=classic|fast   relaxation: classic dynamics (default) or fast, along the outline\n"
              "  capacitance          capacitance per unit length between the conductors, no relaxation\n"
              "  dielectric=RRGGBB:ER capacitance, solve: pixels of that colour are a dielectric of permittivity ER (repeatable)\n"
              "  ground=n             capacitance: the ground conductor (default: the largest outline)\n"
              "  fieldradius=n        radius multiple for field line start (default 10)\n"
              "  fieldlines=n         number of field lines to draw (default 100)\n"
              "  restart=<file path>  read charge positions from restart file\n"
              "  threads=n            number of threads (default=0, one thread per core)\n"
              "  color1=r,g,b         color for background, default 0,0,0\n"
              "  color2=r,g,b         color for conductor, default 0,127,0\n"
              "  color3=r,g,b         color for charge, default 255,0,0\n"
              "  color4=r,g,b         color for field line, default 70,70,70\n"
              "  color5=r,g,b         color for markmaxfield, default 0,200,200\n"
              "  color6=r,g,b         color for negative charge (relax=fast), default 0,128,255\n"
              "  animate              also write output/NAME.gif, an animation of the relaxation\n"
              "  framescale=k         draw the frames k times larger, 1 to 8 (default 1)\n"
              "  labels               write the cycle count (and the charge count) into the frames\n");
    EXPECT_TRUE(folderEntries(dir.path).empty());
}

TEST(Options, HelpAndVersionAnswerWithStatus0) {
    TempDir dir;
    const std::string usage = runQuorvant({}, dir.path).output;
    // The usage text is the yardstick for the rows below. Stopping here keeps them from being
    // compared with an empty or unrelated text.
    ASSERT_NE(usage.find("use: quorvant [options]"), std::string::npos);
    // regex_match has to cover the whole string, so the version is exactly three numbers with dots
    // between them and no suffix.
    EXPECT_TRUE(std::regex_match(QUORVANT_VERSION, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
    // --help adds the ranges of the numeric values to the usage text.
    const std::string ranges =
        "\nvalue ranges (a value outside them is refused with one line, before any work):\n"
        "    charges=n            1 to 100000 (a bitmap start)\n"
        "    chargesperpixel=f    0.001 to 1000\n"
        "    chargeloc=x,y        any finite numbers\n"
        "    pngfilter=n          0 (the default) or 1 to 1e11/(charges^2), and always the default\n"
        "    constant=f           1e-09 to 1000\n"
        "    fieldradius=n        1 to 1000\n"
        "    fieldlines=n         0 to 10000 (0: one line)\n"
        "    threads=n            0 to 1023\n"
        "    color1..5=r,g,b      each part taken modulo 256\n";
    // disc.bmp does not exist in the folder, yet the row with it ends with status 0: --help is
    // answered before the drawing is opened. Arguments are taken from left to right, so an unknown
    // one before --help is refused first.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string output;
    } cases[] = {
        {{"--help"}, 0, usage + ranges},
        {{"-h"}, 0, usage + ranges},
        {{"bmp=disc.bmp", "--help"}, 0, usage + ranges},
        {{"--version"}, 0, "quorvant " QUORVANT_VERSION "\n"},
        {{"FieldOnly", "--help"}, 1, "unrecognized option \"FieldOnly\"\n\n"},  // in argument order
        {{"--helpme"}, 1, "unrecognized option \"--helpme\"\n\n"},
        {{"-help"}, 1, "unrecognized option \"-help\"\n\n"},
        {{"--Version"}, 1, "unrecognized option \"--Version\"\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunResult r = runQuorvant(c.args, dir.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.output);
    }
    // All the runs above share one folder, so this single check covers every row.
    EXPECT_TRUE(folderEntries(dir.path).empty());
}

TEST(Options, RefusalsEndWithOneLineAndStatus1BeforeAnythingIsCreated) {
    // Kept out of the table because the checks at the end compare only the start of its message
    // and the number of lines.
    const std::string tooLong = "bmp=" + std::string(5000, 'n') + ".bmp";
    // The files x and y exist in none of the folders, so each message shows that the options are
    // judged before a file is looked for. "%s%n%x" has to come back as plain text, not be used as
    // a format, and the UTF-8 bytes have to come back unchanged. In chargeloc the comma must
    // directly follow the first number, and nothing may follow the second.
    const struct {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"FieldOnly"}, "unrecognized option \"FieldOnly\"\n\n"},
        {{""}, "unrecognized option \"\"\n\n"},
        {{"%s%n%x"}, "unrecognized option \"%s%n%x\"\n\n"},
        {{"bmp=x", "gr\xc3\xbc\xc3\x9f"}, "unrecognized option \"gr\xc3\xbc\xc3\x9f\"\n\n"},
        {{"bmp=x", "color1=1"}, "missing comma after red value\n"},
        {{"bmp=x", "relax=quick"}, "relax=quick: the relaxation is classic or fast\n"},
        {{"bmp=x", "relax=Fast"}, "relax=Fast: the relaxation is classic or fast\n"},
        {{"bmp=x", "color2=1,2"}, "missing comma after green value\n"},
        {{"bmp=x", "chargeloc=10"}, "missing comma after chargeloc x coordinate\n"},
        {{"bmp=x", "chargeloc=10 ,20"}, "missing comma after chargeloc x coordinate\n"},
        {{"bmp=x", "chargeloc=10,20x"}, "unexpected character after chargeloc y coordinate\n"},
        {{"restart=x", "chargeloc=10"}, "missing comma after chargeloc x coordinate\n"},
        {{"bmp=x", "threads=1024"}, "increase MAX_THREADS\n"},
        {{"bmp=x", "threads=-1"}, "threads=-1: the thread count is a whole number from 0 to 1023\n"},
        {{"fieldonly"}, "need bmpfile= or rstfile=\n"},
        {{"bmp=x", "restart=y"}, "rstfile and bmpfile options can't be used together\n"},
        {{"restart=x", "capacitance"}, "capacitance needs bmp=: it traces the drawing itself\n"},
        {{"bmp=x", "capacitance", "solve"}, "solve and capacitance can't be used together\n"},
        {{"bmp=x", "charges=0"}, "charges=0: a bitmap start needs at least one charge\n"},
        {{"restart=x", "constant=1e300"}, "constant=1e300: the motion constant is a number from 1e-09 to 1000\n"},
        {{"bmp=x", "chargesperpixel=0"}, "chargesperpixel=0: the density of the placement grid is a number from 0.001 to 1000\n"},
        {{"bmp=x", "chargesperpixel=-2"}, "chargesperpixel=-2: the density of the placement grid is a number from 0.001 to 1000\n"},
        {{"bmp=x", "chargesperpixel=nan"}, "chargesperpixel=nan: the density of the placement grid is a number from 0.001 to 1000\n"},
        {{"bmp=x", "chargesperpixel=inf"}, "chargesperpixel=inf: the density of the placement grid is a number from 0.001 to 1000\n"},
        {{"bmp=x", "chargesperpixel=1e-310"}, "chargesperpixel=1e-310: the density of the placement grid is a number from 0.001 to 1000\n"},
        {{"bmp=x", "charges=-1"}, "charges=-1: the number of charges is a whole number from 1 to 100000\n"},
        {{"bmp=shapes/"}, "bmp=shapes/: no file name to trace\n"},
        {{"bmp=.bmp"}, "bmp=.bmp: no file name to trace\n"},
        {{"bmp=x", "pngfilter=4294967295"},
         "pngfilter=4294967295: charges=500 allows at most 400000 cycles between checkpoints\n"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each row, so that a file left behind is reported with the row that
        // made it.
        TempDir dir;
        const RunResult r = runQuorvant(c.args, dir.path);
        EXPECT_EQ(r.status, 1) << c.output;
        EXPECT_EQ(r.output, c.output);
        EXPECT_TRUE(folderEntries(dir.path).empty()) << c.output;
    }
    TempDir dir;
    const RunResult r = runQuorvant({tooLong}, dir.path);
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests only the start of the text, so the long path behind the prefix
    // is not compared. The report on failure is cut to 80 characters for the same reason of
    // length.
    EXPECT_EQ(r.output.rfind("path too long: ", 0), 0u) << r.output.substr(0, 80);
    // Even a message with such a path has to stay on one line.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1);
    EXPECT_TRUE(folderEntries(dir.path).empty());
}
