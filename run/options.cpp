// The command line: options, the usage text and the thread count.
#include "run/options.h"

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
    if (sim.requestedCharges == 0) return "charges=0: a bitmap start needs at least one charge";
    if (sim.requestedCharges > uint32_t(INT32_MAX))
        return formatMessage("charges=%u: at most %d charges", sim.requestedCharges, INT32_MAX);
    // The grid spacing is 1 / chargesperpixel: it must be a positive number too
    // (a value as small as 1e-310 makes it infinite).
    const double spacing = 1.0 / sim.chargesperpixel;
    if (!(spacing > 0.0) || !std::isfinite(spacing))
        return formatMessage("chargesperpixel must be a positive number, not %g", sim.chargesperpixel);
    // The default period always passes.
    const uint32_t most = maxPngFilter(sim.requestedCharges);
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
    if (end == text || *end != 0 || !(value >= MIN_CONSTANT && value <= MAX_CONSTANT))
        return formatMessage("constant=%s: the motion constant is a number from %g to %g", text, MIN_CONSTANT,
                             MAX_CONSTANT);
    sim.constant = value;
    return nullptr;
}

// Cuts the bmp= path at the first '.' of its file name: shapes/disc.old.bmp gives
// shapes/disc, and a '.' in a folder name (../shapes/disc.bmp) is left alone.
const char* setBaseName(Simulation& sim, const char* bmp) {
    if (strlen(bmp) >= sizeof baseName) return formatMessage("path too long: %s", bmp);
    copyPath(baseName, bmp);
    const char* dot = extensionDot(baseName);
    if (dot) baseName[dot - baseName] = 0;
    if (*lastPathComponent(baseName) == 0) return formatMessage("bmp=%s: no file name to trace", bmp);
    sim.name = baseName;
    return nullptr;
}

// Ends the process after the usage text or the version: one that owns a fresh
// terminal waits for a key first, so its window does not vanish unread.
[[noreturn]] void endAfterKey(int status) {
    if (cursorWasHomed) {
        printf("\n (press a key to exit)");
        fflush(stdout);
        readKey();
    }
    endProcess(status);  // in an MPI job, the other ranks end with it
}

}  // namespace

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
}

const char* getcolor(uint8_t out[3], const char* text) {
    char* end;
    out[0] = uint8_t(strtou32(text, &end, 0));
    if (*end != ',') return "missing comma after red value";
    out[1] = uint8_t(strtou32(end + 1, &end, 0));
    if (*end != ',') return "missing comma after green value";
    out[2] = uint8_t(strtou32(end + 1, &end, 0));
    return nullptr;
}

const char* getNumberOfProcessors(uint32_t& count) {
    const int err = platformProcessorCount(count);
    if (err != 0) return formatMessage("sched_getaffinity: error \"%s\"", systemErrorText(uint32_t(err)));
    return nullptr;
}

namespace {

// The thread count of the threads= setting, or the message for one that can't be had.
const char* threadCountOf(int32_t threads, int& count) {
    uint32_t n = uint32_t(threads);
    if (n == 0) {
        if (const char* message = getNumberOfProcessors(n)) return message;
    }
    if (n > MAX_THREADS - 1) return "increase MAX_THREADS";
    count = int(n);
    return nullptr;
}

}  // namespace

int resolveThreadCount(int32_t threads) {
    int count = 0;
    if (const char* message = threadCountOf(threads, count)) logError("%s", message);
    return count;
}

void exitWithUsage(const Simulation& sim, int status) {
    printUsage(sim);
    endAfterKey(status);
}

void exitWithVersion() {
    printf("quorvant %s\n", QUORVANT_VERSION);
    endAfterKey(0);
}

const char* parseOptions(Simulation& sim, int argc, char** argv, Options& opt) {
    opt = Options{};
    opt.relax = -1;
    opt.ground = -1;
    bool pngfilterGiven = false;
    for (int a = 1; a < argc; ++a) {
        const char* arg = argv[a];
        const char* message = nullptr;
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
            opt.bmp = arg + n;
        } else if ((n = strmatch(arg, "restart="))) {
            opt.restart = arg + n;
        } else if ((n = strmatch(arg, "constant="))) {
            message = readConstant(sim, arg + n);
        } else if ((n = strmatch(arg, "charges="))) {
            sim.requestedCharges = strtou32(arg + n, nullptr, 10);
        } else if ((n = strmatch(arg, "chargeloc="))) {
            opt.chargeloc = arg + n;
        } else if ((n = strmatch(arg, "chargesperpixel="))) {
            sim.chargesperpixel = strtod(arg + n, nullptr);
        } else if ((n = strmatch(arg, "pngfilter="))) {
            sim.pngfilter = strtou32(arg + n, nullptr, 10);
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
        } else if (strmatch(arg, "capacitance")) {
            opt.capacitance = 1;
        } else if ((n = strmatch(arg, "dielectric="))) {
            // Each occurrence adds a colour, unlike every other option.
            DielectricColour d;
            message = parseDielectric(arg + n, d);
            if (!message) {
                for (const DielectricColour& e : opt.dielectrics)
                    if (e.rgb == d.rgb) message = formatMessage("dielectric=%s: colour %06x is declared twice", arg + n, d.rgb);
                opt.dielectrics.push_back(d);
            }
        } else if ((n = strmatch(arg, "ground="))) {
            char* end;
            const unsigned long value = strtoul(arg + n, &end, 10);
            if (end == arg + n || *end != 0 || arg[n] == '-' || value > 1000000)
                message = formatMessage("ground=%s: the ground is a conductor number, 0 or more", arg + n);
            else
                opt.ground = int32_t(value);
        } else if ((n = strmatch(arg, "fieldradius="))) {
            sim.fieldradius = strtou32(arg + n, nullptr, 10);
        } else if ((n = strmatch(arg, "fieldlines="))) {
            sim.fieldlines = strtou32(arg + n, nullptr, 10);
        } else if ((n = strmatch(arg, "threads="))) {
            sim.threads = int32_t(strtou32(arg + n, nullptr, 10));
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
        } else {
            message = formatMessage("unrecognized option \"%s\"\n", arg);
        }
        if (message) return message;
    }

    if (opt.chargeloc) {
        char* end;
        opt.sx = strtod(opt.chargeloc, &end);
        if (*end != ',') return "missing comma after chargeloc x coordinate";
        opt.sy = strtod(end + 1, &end);
        if (*end != 0) return "unexpected character after chargeloc y coordinate";
    }

    if (opt.bmp) {
        if (const char* message = setBaseName(sim, opt.bmp)) return message;
    }
    if (opt.relax >= 0) sim.relax = opt.relax;

    if (const char* message = threadCountOf(sim.threads, opt.threadCount)) return message;

    if (!pngfilterGiven) sim.pngfilter = defaultPngFilter(sim.requestedCharges);

    if (!opt.bmp && !opt.restart) return "need bmpfile= or rstfile=";
    if (opt.bmp && opt.restart) return "rstfile and bmpfile options can't be used together";
    if (opt.solve && !opt.bmp) return "solve needs bmp=: it places the charges itself";
    if (opt.capacitance && !opt.bmp) return "capacitance needs bmp=: it traces the drawing itself";
    if (opt.capacitance && opt.solve) return "solve and capacitance can't be used together";
    if (opt.ground >= 0 && !opt.capacitance) return "ground= serves capacitance only";
    if (!opt.dielectrics.empty() && !opt.capacitance && !opt.solve)
        return "dielectric= serves capacitance and solve only: a relaxation moves its point charges in vacuum";
    return opt.bmp ? checkStartOptions(sim, pngfilterGiven) : nullptr;
}
