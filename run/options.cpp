// The command line: options, the usage text and the thread count.
#include "run/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dynamics/pool.h"
#include "platform/platform.h"
#include "run/period.h"
#include "run/version.h"
#include "util/console.h"
#include "util/fatal.h"
#include "util/files.h"
#include "util/text.h"

namespace {

// The base name outlives the parse: sim.name points here for the whole run.
char baseName[PATH_BUFFER_SIZE];

// The placement's own refusals that the command line alone decides, made here
// so that they come before the tracer runs and any folder is made.
const char* checkStartOptions(const Simulation& sim, bool pngfilterGiven) {
    // Tested before the period below, so maxPngFilter gets a count from 1 to MAX_CHARGES.
    if (sim.requestedCharges == 0) return "charges=0: a bitmap start needs at least one charge";
    if (sim.requestedCharges > MAX_CHARGES)
        return formatMessage("charges=%u: the number of charges is a whole number from 1 to %u", sim.requestedCharges,
                             MAX_CHARGES);
    // Written as a negated range so that NaN, which strtod accepts and which fails both
    // comparisons, is refused too.
    if (!(sim.chargesperpixel >= MIN_CHARGES_PER_PIXEL && sim.chargesperpixel <= MAX_CHARGES_PER_PIXEL))
        return formatMessage("chargesperpixel=%g: the density of the placement grid is a number from %g to %g",
                             sim.chargesperpixel, MIN_CHARGES_PER_PIXEL, MAX_CHARGES_PER_PIXEL);
    // The default period always passes.
    const uint32_t most = maxPngFilter(sim.requestedCharges);
    // Depends on the final charge count, which is why it can't be tested while the options are
    // still being read: charges= may follow pngfilter=.
    if (pngfilterGiven && sim.pngfilter > most)
        return formatMessage("pngfilter=%u: charges=%u allows at most %u cycles between checkpoints", sim.pngfilter,
                             sim.requestedCharges, most);
    return nullptr;
}

// constant= takes a number within [MIN_CONSTANT, MAX_CONSTANT] and nothing
// after it: a huge step sends a surface charge round its outline countless
// times in one turn, and a zero or negative one never settles anything.
const char* readConstant(Simulation& sim, const char* text) {
    char* end;
    const double value = strtod(text, &end);
    // end == text catches an empty or non-numeric value and *end != 0 a tail such as "0.5x". The
    // negated range also refuses NaN.
    if (end == text || *end != 0 || !(value >= MIN_CONSTANT && value <= MAX_CONSTANT))
        return formatMessage("constant=%s: the motion constant is a number from %g to %g", text, MIN_CONSTANT,
                             MAX_CONSTANT);
    sim.constant = value;
    return nullptr;
}

// framescale= takes a whole number from 1 to MAX_FRAME_SCALE and nothing after it.
const char* readFrameScale(Simulation& sim, const char* text) {
    char* end;
    // strtol sets errno on overflow but doesn't clear it on success, so an older error would
    // otherwise refuse a good value.
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != 0 || errno != 0 || value < 1 || value > MAX_FRAME_SCALE)
        return formatMessage("framescale=%s: the frame scale is a whole number from 1 to %d", text, MAX_FRAME_SCALE);
    // The range test was made on the long, so the narrowing loses nothing.
    sim.framescale = int32_t(value);
    return nullptr;
}

// A whole decimal number, digits only (no sign, no blank, nothing after it),
// of at most `most`; false otherwise. strtoul alone would take "-1" as 2^32 - 1
// and "abc" as 0.
bool readWhole(const char* text, uint64_t most, uint32_t& out) {
    // Refuses the empty string, which the loop below would otherwise accept as 0.
    if (*text < '0' || *text > '9') return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + uint64_t(*p - '0');
        // Tested after each digit, so value is at most `most` before the next multiplication and a
        // long row of digits can't overflow 64 bits. With most = 1023, "1024" goes 1, 10, 102,
        // 1024 and stops there.
        if (value > most) return false;
    }
    // Written only on success, so a refused text leaves the caller's value as it was. The cast is
    // exact as long as `most` fits 32 bits, which the callers here keep to.
    out = uint32_t(value);
    return true;
}

// Adds a lower bound to readWhole and words the refusal from the option's name and `what`, so that
// the limits in the message are the ones tested.
const char* readCount(const char* option, const char* text, uint32_t least, uint32_t most, const char* what,
                      uint32_t& out) {
    uint32_t value;
    // The order matters: value is set only when readWhole succeeds, and the || keeps it from being
    // read otherwise.
    if (!readWhole(text, most, value) || value < least)
        return formatMessage("%s=%s: %s is a whole number from %u to %u", option, text, what, least, most);
    out = value;
    return nullptr;
}

// Cuts the bmp= path at the first '.' of its file name: shapes/disc.old.bmp gives
// shapes/disc, and a '.' in a folder name (../shapes/disc.bmp) is left alone.
const char* setBaseName(Simulation& sim, const char* bmp) {
    // The test is >= because the terminating zero needs a place in baseName as well.
    if (strlen(bmp) >= sizeof baseName) return formatMessage("path too long: %s", bmp);
    copyPath(baseName, bmp);
    const char* dot = extensionDot(baseName);
    // extensionDot gives a pointer to const, so the cut is made through the array by its offset.
    if (dot) baseName[dot - baseName] = 0;
    // A path that ends in a slash, such as shapes/, has no last component, and the output names
    // built from sim.name would have nothing to stand on.
    if (*lastPathComponent(baseName) == 0) return formatMessage("bmp=%s: no file name to trace", bmp);
    sim.name = baseName;
    return nullptr;
}

// A capacitance run traces the drawing and solves, on its threads: it places no
// charges, relaxes nothing and draws no frame, so any other option would be
// silently ignored. The first one is refused instead.
const char* refuseIgnoredByCapacitance(int argc, char** argv) {
    // Goes through the raw arguments again, because the parsed fields don't tell an option that
    // was given from one left at its default.
    for (int a = 1; a < argc; ++a) {
        const char* arg = argv[a];
        // An option that a capacitance run comes to use must be added here, or it is refused even
        // though parseOptions accepts it.
        if (strmatch(arg, "bmp=") || strmatch(arg, "threads=") || strmatch(arg, "dielectric=") ||
            strmatch(arg, "ground=") || strcmp(arg, "capacitance") == 0)
            continue;
        return formatMessage("%s: a capacitance run places no charges, relaxes nothing and draws no frame", arg);
    }
    return nullptr;
}

// Ends the process after the usage text or the version: one that owns a fresh
// terminal waits for a key first, so its window does not vanish unread.
[[noreturn]] void endAfterKey(int status) {
    if (cursorWasHomed) {
        printf("\n (press a key to exit)");
        // The prompt has no newline, so it could stay in the buffer while readKey waits.
        fflush(stdout);
        readKey();
    }
    endProcess(status);  // in an MPI job, the other ranks end with it
}

}  // namespace

// Limits are printed from the constants that the checks use, so they follow a changed constant.
// The pngfilter and colour lines are plain text and must be kept in step by hand.
void printRanges() {
    printf("\nvalue ranges (a value outside them is refused with one line, before any work):\n");
    printf("    charges=n            1 to %u (a bitmap start)\n", MAX_CHARGES);
    printf("    chargesperpixel=f    %g to %g\n", MIN_CHARGES_PER_PIXEL, MAX_CHARGES_PER_PIXEL);
    printf("    chargeloc=x,y        any finite numbers\n");
    printf("    pngfilter=n          0 (the default) or 1 to 1e11/(charges^2), and always the default\n");
    printf("    constant=f           %g to %g\n", MIN_CONSTANT, MAX_CONSTANT);
    printf("    fieldradius=n        %u to %u\n", MIN_FIELD_RADIUS, MAX_FIELD_RADIUS);
    printf("    fieldlines=n         0 to %u (0: one line)\n", MAX_FIELD_LINES);
    // The same bound as in threadCountOf, where a count equal to MAX_THREADS is already too many.
    printf("    threads=n            0 to %u\n", MAX_THREADS - 1);
    printf("    color1..5=r,g,b      each part taken modulo 256\n");
}

// The defaults shown are the fields of `sim` as they stand, so a Simulation that options have
// already changed shows the changed values as defaults.
void printUsage(const Simulation& sim) {
    printf("\nquorvant 1.0\n\n");
    printf("use: quorvant [options]\n");
    printf("  options:\n");
    printf("  bmp=<file path>      get conductor shape from this black on white image\n");
    printf("  charges=n            add n charges to conductor interior (default %u)\n", sim.requestedCharges);
    printf("  chargeloc=x,y        BMP file coordinate for adding charges (default: center)\n");
    printf("  chargesperpixel=f    density of added charges, default %.2f\n", sim.chargesperpixel);
    printf("  pngfilter=n          write a png file every n cycles (default: 1B/(chargecount^2)\n");
    printf("  constant=f           set constant to f (default %g)\n", sim.constant);
    printf("  fieldalways          field lines for all PNGs, otherwise last only\n");
    printf("  fieldonly            plot the field lines and then exit\n");
    printf("  markmaxfield         mark surface position of max field when drawing field lines\n");
    printf("  periodicpngs         write PNG file snapshots periodically (to observe progress)\n");
    printf("  solve                solve for the continuous charge density only, no relaxation\n");
    printf("  relax=classic|fast   relaxation: classic dynamics (default) or fast, along the outline\n");
    printf("  capacitance          capacitance per unit length between the conductors, no relaxation\n");
    printf("  dielectric=RRGGBB:ER capacitance, solve: pixels of that colour are a dielectric of permittivity ER (repeatable)\n");
    printf("  ground=n             capacitance: the ground conductor (default: the largest outline)\n");
    printf("  fieldradius=n        radius multiple for field line start (default %u)\n", sim.fieldradius);
    printf("  fieldlines=n         number of field lines to draw (default %u)\n", sim.fieldlines);
    printf("  restart=<file path>  read charge positions from restart file\n");
    printf("  threads=n            number of threads (default=0, one thread per core)\n");
    printf("  color1=r,g,b         color for background, default %u,%u,%u\n", sim.color1[0], sim.color1[1], sim.color1[2]);
    printf("  color2=r,g,b         color for conductor, default %u,%u,%u\n", sim.color2[0], sim.color2[1], sim.color2[2]);
    printf("  color3=r,g,b         color for charge, default %u,%u,%u\n", sim.color3[0], sim.color3[1], sim.color3[2]);
    printf("  color4=r,g,b         color for field line, default %u,%u,%u\n", sim.color4[0], sim.color4[1], sim.color4[2]);
    printf("  color5=r,g,b         color for markmaxfield, default %u,%u,%u\n", sim.color5[0], sim.color5[1], sim.color5[2]);
    printf("  color6=r,g,b         color for negative charge (relax=fast), default %u,%u,%u\n", sim.color6[0],
           sim.color6[1], sim.color6[2]);
    printf("  animate              also write output/NAME.gif, an animation of the relaxation\n");
    printf("  framescale=k         draw the frames k times larger, 1 to %d (default 1)\n", MAX_FRAME_SCALE);
    printf("  labels               write the cycle count (and the charge count) into the frames\n");
}

// Reads the parts from left to right, each starting one past the comma where the last one stopped.
// Parts are stored as they are read, so a refusal can leave `out` half changed.
const char* getcolor(uint8_t out[3], const char* text) {
    char* end;
    // The cast keeps the low eight bits, which is the modulo 256 of the printed ranges: 300
    // becomes 300 - 256 = 44.
    out[0] = uint8_t(strtou32(text, &end, 0));
    if (*end != ',') return "missing comma after red value";
    out[1] = uint8_t(strtou32(end + 1, &end, 0));
    if (*end != ',') return "missing comma after green value";
    out[2] = uint8_t(strtou32(end + 1, &end, 0));
    return nullptr;
}

// Turns the platform's error number into a message, so that the caller chooses between returning
// it and ending the run.
const char* getNumberOfProcessors(uint32_t& count) {
    const int err = platformProcessorCount(count);
    if (err != 0) return formatMessage("sched_getaffinity: error \"%s\"", systemErrorText(uint32_t(err)));
    return nullptr;
}

namespace {

// The thread count of the threads= setting, or the message for one that can't be had.
const char* threadCountOf(int32_t threads, int& count) {
    // 0 asks for one thread per processor. A negative setting turns into a huge unsigned number,
    // -1 into 4294967295, and is refused by the limit below.
    uint32_t n = uint32_t(threads);
    if (n == 0) {
        if (const char* message = getNumberOfProcessors(n)) return message;
    }
    // Holds for the detected processor count as well: on a machine with more processors than the
    // limit, threads=0 is refused and a smaller number must be given.
    if (n > MAX_THREADS - 1) return "increase MAX_THREADS";
    count = int(n);
    return nullptr;
}

}  // namespace

// Applies the same rule as parseOptions, but ends the run through logError where parseOptions
// returns the message.
int resolveThreadCount(int32_t threads) {
    int count = 0;
    if (const char* message = threadCountOf(threads, count)) logError("%s", message);
    return count;
}

// Doesn't return, since endAfterKey ends the process. The status also picks the text: only status
// 0 adds the value ranges.
void exitWithUsage(const Simulation& sim, int status) {
    printUsage(sim);
    if (status == 0) printRanges();  // asked for with --help; the bare usage text stays as it was
    endAfterKey(status);
}

// Goes through endAfterKey like the usage text, so the version line stays readable in a window of
// its own.
void exitWithVersion() {
    printf("quorvant %s\n", QUORVANT_VERSION);
    endAfterKey(0);
}

// Works in two stages. The loop reads the arguments from left to right, stores their values in
// `sim` and `opt` and stops at the first bad one; what depends on several options is settled after
// it, when their order no longer matters. Returns nullptr or the refusal, and after a refusal both
// structures may be partly filled. With help or version set it returns nullptr before the second
// stage, so the caller must look at those flags before it uses anything else.
const char* parseOptions(Simulation& sim, int argc, char** argv, Options& opt) {
    opt = Options{};
    // -1 stands for "not given" in both fields. 0 can't serve for the ground, because ground=0
    // names a conductor.
    opt.relax = -1;
    opt.ground = -1;
    bool pngfilterGiven = false;
    for (int a = 1; a < argc; ++a) {
        const char* arg = argv[a];
        const char* message = nullptr;
        // Length of the matched option prefix, so arg + n is the text after the '='; 0 means no
        // match and lets the chain go on.
        size_t n;
        // Asked for, the usage text is an answer, not a refusal: the caller
        // prints it and ends with status 0, whatever follows.
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            opt.help = true;
            return nullptr;
        }
        if (strcmp(arg, "--version") == 0) {
            opt.version = true;
            return nullptr;
        }
        if ((n = strmatch(arg, "bmp="))) {
            // Only the pointer into argv is kept. The base name is cut from it after the loop, so
            // a repeated bmp= simply replaces the earlier one.
            opt.bmp = arg + n;
        } else if ((n = strmatch(arg, "restart="))) {
            opt.restart = arg + n;
        } else if ((n = strmatch(arg, "constant="))) {
            message = readConstant(sim, arg + n);
        } else if ((n = strmatch(arg, "charges="))) {
            // The range is a bitmap start's (checkStartOptions); a restart's count is its file's.
            if (!readWhole(arg + n, UINT32_MAX, sim.requestedCharges))
                message = formatMessage("charges=%s: the number of charges is a whole number from 1 to %u", arg + n,
                                        MAX_CHARGES);
        } else if ((n = strmatch(arg, "chargeloc="))) {
            // Kept as text and read after the loop, so a bad coordinate is reported only once the
            // other arguments have been read.
            opt.chargeloc = arg + n;
        } else if ((n = strmatch(arg, "chargesperpixel="))) {
            char* end;
            sim.chargesperpixel = strtod(arg + n, &end);
            // Only the form is tested here. The range waits for checkStartOptions, which runs for
            // a bitmap start and not for a restart or a capacitance run.
            if (end == arg + n || *end != 0)
                message = formatMessage("chargesperpixel=%s: the density of the placement grid is a number from %g to %g",
                                        arg + n, MIN_CHARGES_PER_PIXEL, MAX_CHARGES_PER_PIXEL);
        } else if ((n = strmatch(arg, "pngfilter="))) {
            if (!readWhole(arg + n, UINT32_MAX, sim.pngfilter))
                message = formatMessage("pngfilter=%s: the checkpoint period is a whole number of cycles (0: the default)",
                                        arg + n);
            // pngfilter=0 counts as not given, so the default is worked out after the loop, even
            // when an earlier pngfilter= had set a period.
            pngfilterGiven = sim.pngfilter != 0;
        } else if (strmatch(arg, "periodicpngs")) {
            sim.periodicpngs = 1;
        } else if (strmatch(arg, "fieldalways")) {
            sim.fieldalways = 1;
        } else if (strmatch(arg, "fieldonly")) {
            sim.fieldonly = 1;
        } else if (strmatch(arg, "markmaxfield")) {
            sim.markmaxfield = 1;
        } else if (strmatch(arg, "solve")) {
            opt.solve = 1;
        } else if ((n = strmatch(arg, "relax="))) {
            if (strcmp(arg + n, "classic") == 0)
                opt.relax = RELAX_CLASSIC;
            else if (strcmp(arg + n, "fast") == 0)
                opt.relax = RELAX_FAST;
            else
                message = formatMessage("relax=%s: the relaxation is classic or fast", arg + n);
        } else if (strcmp(arg, "capacitance") == 0) {
            // The exact word must be tested before the prefix below, which would match it too.
            opt.capacitance = 1;
        } else if (strmatch(arg, "capacitance")) {
            // Catches forms such as capacitance=0, which would otherwise end in the general
            // message for an unrecognized option.
            message = formatMessage("%s: capacitance takes no value", arg);
        } else if ((n = strmatch(arg, "dielectric="))) {
            // Each occurrence adds a colour, unlike every other option.
            DielectricColour d;
            message = parseDielectric(arg + n, d);
            if (!message) {
                // Compares the new colour with those already declared, since one pixel colour
                // can't stand for two permittivities.
                for (const DielectricColour& e : opt.dielectrics)
                    if (e.rgb == d.rgb) message = formatMessage("dielectric=%s: colour %06x is declared twice", arg + n, d.rgb);
                opt.dielectrics.push_back(d);
            }
        } else if ((n = strmatch(arg, "ground="))) {
            char* end;
            const unsigned long value = strtoul(arg + n, &end, 10);
            // strtoul takes a minus sign and wraps the value round, hence the test for '-'. The
            // upper limit keeps the cast to int32_t exact; whether the drawing has such a
            // conductor isn't known yet.
            if (end == arg + n || *end != 0 || arg[n] == '-' || value > 1000000)
                message = formatMessage("ground=%s: the ground is a conductor number, 0 or more", arg + n);
            else
                opt.ground = int32_t(value);
        } else if ((n = strmatch(arg, "fieldradius="))) {
            message = readCount("fieldradius", arg + n, MIN_FIELD_RADIUS, MAX_FIELD_RADIUS,
                                "the radius multiple of the field lines' start", sim.fieldradius);
        } else if ((n = strmatch(arg, "fieldlines="))) {
            // The least value is 0 here, which the printed ranges describe as one line.
            message = readCount("fieldlines", arg + n, 0, MAX_FIELD_LINES, "the number of field lines", sim.fieldlines);
        } else if ((n = strmatch(arg, "threads="))) {
            // Above 1023 the count is a number still, refused as ever ("increase MAX_THREADS").
            uint32_t threads;
            // INT32_MAX and not UINT32_MAX, because the value goes into a signed field where a
            // larger one would turn negative.
            if (!readWhole(arg + n, INT32_MAX, threads))
                message = formatMessage("threads=%s: the thread count is a whole number from 0 to %u", arg + n,
                                        MAX_THREADS - 1);
            else
                sim.threads = int32_t(threads);
        } else if ((n = strmatch(arg, "color1="))) {
            message = getcolor(sim.color1, arg + n);
        } else if ((n = strmatch(arg, "color2="))) {
            message = getcolor(sim.color2, arg + n);
        } else if ((n = strmatch(arg, "color3="))) {
            message = getcolor(sim.color3, arg + n);
        } else if ((n = strmatch(arg, "color4="))) {
            message = getcolor(sim.color4, arg + n);
        } else if ((n = strmatch(arg, "color5="))) {
            message = getcolor(sim.color5, arg + n);
        } else if (strcmp(arg, "animate") == 0) {
            sim.animate = 1;
        } else if ((n = strmatch(arg, "framescale="))) {
            message = readFrameScale(sim, arg + n);
        } else if (strcmp(arg, "labels") == 0) {
            sim.labels = 1;
        } else if ((n = strmatch(arg, "color6="))) {
            message = getcolor(sim.color6, arg + n);
        } else {
            // Reached when nothing above matched, so a new option needs its own branch before this
            // one.
            message = formatMessage("unrecognized option \"%s\"\n", arg);
        }
        // The first refusal wins: "charges=x --help" reports the bad count, while "--help
        // charges=x" prints the usage text.
        if (message) return message;
    }

    if (opt.chargeloc) {
        char* end;
        // For "12.5,40" the first strtod stops at the comma with sx = 12.5, and the second starts
        // after it and must reach the end of the text with sy = 40.
        opt.sx = strtod(opt.chargeloc, &end);
        if (*end != ',') return "missing comma after chargeloc x coordinate";
        opt.sy = strtod(end + 1, &end);
        if (*end != 0) return "unexpected character after chargeloc y coordinate";
        // strtod also reads "inf" and "nan", which pass the tests of form above.
        if (!std::isfinite(opt.sx) || !std::isfinite(opt.sy))
            return formatMessage("chargeloc=%s: the start of the placement is two finite numbers x,y", opt.chargeloc);
    }

    if (opt.bmp) {
        // Sets sim.name from the drawing's path; a restart leaves that field untouched here.
        if (const char* message = setBaseName(sim, opt.bmp)) return message;
    }
    // Without relax= the value already in `sim` stays.
    if (opt.relax >= 0) sim.relax = opt.relax;

    // Settles threads=0 into a real count now, so that a count that can't be had is refused with
    // the other options. It comes before the tests below, so its message goes first.
    if (const char* message = threadCountOf(sim.threads, opt.threadCount)) return message;

    // Must wait for the end of the loop: the default follows from the charge count, and charges=
    // may stand anywhere on the line.
    if (!pngfilterGiven) sim.pngfilter = defaultPngFilter(sim.requestedCharges);

    // With the next line, lets through exactly one source of the start: a drawing or a restart
    // file.
    if (!opt.bmp && !opt.restart) return "need bmpfile= or rstfile=";
    if (opt.bmp && opt.restart) return "rstfile and bmpfile options can't be used together";
    // From here on each mode is tested against the options it needs or excludes. By the last line
    // a capacitance run is known to have a drawing and no solve.
    if (opt.solve && !opt.bmp) return "solve needs bmp=: it places the charges itself";
    if (opt.capacitance && !opt.bmp) return "capacitance needs bmp=: it traces the drawing itself";
    if (opt.capacitance && opt.solve) return "solve and capacitance can't be used together";
    if (opt.ground >= 0 && !opt.capacitance) return "ground= serves capacitance only";
    if (!opt.dielectrics.empty() && !opt.capacitance && !opt.solve)
        return "dielectric= serves capacitance and solve only: a relaxation moves its point charges in vacuum";
    // Returns without checkStartOptions, because its limits concern the placement of charges and a
    // capacitance run places none.
    if (opt.capacitance) return refuseIgnoredByCapacitance(argc, argv);
    // A restart skips the start checks: its charge count comes from the file, so requestedCharges
    // says nothing about it.
    return opt.bmp ? checkStartOptions(sim, pngfilterGiven) : nullptr;
}
