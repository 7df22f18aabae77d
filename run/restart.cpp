// The restart file NAME.rst: written at every checkpoint, read with restart=.
#include "run/restart.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dynamics/relax.h"
#include "outline/svg.h"
#include "outline/trace.h"
#include "run/folders.h"
#include "run/period.h"
#include "util/fatal.h"
#include "util/files.h"
#include "util/progress.h"
#include "util/text.h"

namespace {

// The base name read from line 1; sim.name points here for the rest of the run.
char bmpfile[PATH_BUFFER_SIZE];
// Each charge's arc at the start of a fast run's convergence window, from the
// last file read (empty when it had none).
std::vector<double> windowArcs;

// How a charge line is written, named in the reader's message for a bad one.
constexpr char CHARGE_LINE[] =
    "x=%f y=%f segment=%d vertexSegment=%d likelyExit=%d otherExit=%d atvertex=%d surface=%d";

int indexOf(const PolygonSegment* record) { return record ? record->index : -1; }

// ---- writer ----

// Writes the whole state to `path`; returns 0 or the errno of the first
// failure, with the file removed again if it was created.
int writeState(const Simulation& sim, const char* path, const FastWindow* window) {
    trackPartFile(path);  // first: a signal during the open knows its name
    FILE* f = fopen(path, "w");
    if (!f) {
        const int err = errno;
        untrackPartFile(path);
        return err;  // and leaves alone whatever is in the way
    }
    errno = 0;
    fprintf(f, "bmp=%s\n", sim.drawing ? sim.drawing : sim.name);  // a PNG goes by its whole path
    fprintf(f, "cycles=%llu\n", static_cast<unsigned long long>(sim.cycles));
    fprintf(f, "xdim=%u\n", unsigned(sim.xdim));
    fprintf(f, "ydim=%u\n", unsigned(sim.ydim));
    fprintf(f, "constant=%g\n", sim.constant);
    fprintf(f, "pngcount=%u\n", sim.pngcount);
    fprintf(f, "pngfilter=%u\n", sim.pngfilter);
    // A fast run's state in full: its positions are exact (segment and offset),
    // so the run goes on with the same bits as one that never stopped.
    const bool fast = sim.relax == RELAX_FAST;
    // The window and the report's counters follow on the same line: a file
    // without them (as earlier versions wrote) still reads.
    const bool windowed = fast && window;
    if (fast) {
        fprintf(f, "relax=fast timestep=%.17g mixing=%.17g calm=%u", sim.fireTimestep, sim.fireMixing,
                sim.fireCalmSteps);
        if (windowed)
            fprintf(f, " window=%llu moves=%llu enters=%d most=%u fastest=%.17g",
                    static_cast<unsigned long long>(window->start),
                    static_cast<unsigned long long>(sim.chargeMovements), int(sim.vertexEnters),
                    unsigned(sim.maxMovesPerCycle), sim.fastestCharge);
        fputc('\n', f);
    }
    fprintf(f, "charges=%u\n", unsigned(sim.chargeCount));
    for (int i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        fprintf(f, "x=%f y=%f segment=%d vertexSegment=%d likelyExit=%d otherExit=%d atvertex=%d surface=%d",
                c.x, c.y, indexOf(c.segment), indexOf(c.vertexSegment), indexOf(c.likelyExit),
                indexOf(c.otherExit), int(c.atvertex), int(c.surface));
        if (fast) fprintf(f, " offset=%.17g velocity=%.17g", sim.offsets[i], sim.velocities[i]);
        if (windowed) fprintf(f, " since=%.17g", window->arcs[i]);
        // A run whose conductors hold induced charge says every charge's sign;
        // a file without signs has only positive charges.
        if (fast && sim.signs) fprintf(f, " sign=%d", sim.signs[i] < 0 ? -1 : 1);
        fputc('\n', f);
    }
    // A full disk shows only here: the writes above went to stdio's buffer.
    int err = 0;
    if (fflush(f) != 0 || ferror(f)) err = errno ? errno : EIO;
    if (fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
    if (err != 0) remove(path);
    return err;
}

// ---- reader ----

// How far a surface charge may lie from its segment, or a parked charge from
// its vertex, in pixels: positions are written with six decimals (an error of
// at most 5e-7 each), and the motion keeps a surface charge on its segment to
// within rounding.
constexpr double ON_OUTLINE_TOLERANCE = 0.001;

// A cursor over the restart file's text; messages name the file and the line.
struct RestartText {
    const char* file;  // restart file name
    const char* text;  // the whole file, NUL-terminated
    const char* p;     // where the next item starts (white space before it allowed)
    bool fast;         // a fast run's file: its charge lines end in offset and velocity
    bool windowed;     // ... and its convergence window: since= after them
};

// "restart file NAME, line N: problem", N being the line of `at`.
const char* refusal(const RestartText& t, const char* at, const char* problem) {
    int line = 1;
    for (const char* q = t.text; q < at; ++q) line += *q == '\n';
    return formatMessage("restart file \"%s\", line %d: %s", t.file, line, problem);
}

bool atItemEnd(const char* p) { return *p == 0 || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'; }

// "key=" followed by a number. Each reader below takes it at t.p and moves t.p
// past it, or returns false and leaves t.p where it was.
const char* afterKey(const char* p, const char* key) {
    p = skipws(p);
    const size_t n = strmatch(p, key);
    return n ? skipws(p + n) : nullptr;
}

bool readUnsigned(RestartText& t, const char* key, uint64_t limit, uint64_t& value) {
    const char* p = afterKey(t.p, key);
    if (!p || *p < '0' || *p > '9') return false;  // strtoull would take a sign
    char* end;
    errno = 0;
    const unsigned long long v = strtoull(p, &end, 10);
    if (errno == ERANGE || v > limit || !atItemEnd(end)) return false;
    value = v;
    t.p = end;
    return true;
}

bool readInt(RestartText& t, const char* key, int& value) {
    const char* p = afterKey(t.p, key);
    if (!p) return false;
    char* end;
    errno = 0;
    const long v = strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX || !atItemEnd(end)) return false;
    value = int(v);
    t.p = end;
    return true;
}

bool readDouble(RestartText& t, const char* key, double& value) {
    const char* p = afterKey(t.p, key);
    if (!p) return false;
    char* end;
    const double v = strtod(p, &end);
    if (end == p || !std::isfinite(v) || !atItemEnd(end)) return false;
    value = v;
    t.p = end;
    return true;
}

// Header line 2 .. 8: refused when the item isn't there as written.
const char* unsignedItem(RestartText& t, const char* key, const char* format, uint64_t limit, uint64_t& value) {
    if (readUnsigned(t, key, limit, value)) return nullptr;
    return refusal(t, skipws(t.p), formatMessage("does not match \"%s\"", format));
}

struct ChargeLine {
    double x, y;
    int segment, vertexSegment, likelyExit, otherExit;  // record indexes, -1 for none
    int atvertex, surface;
    double offset, velocity;  // a fast run's only
    double since;             // a windowed fast file's only
    int sign;                 // a fast run's, +1 when the line has none
};

// Reads one charge line at t.p into `c`; sets `end` at the end of the text.
const char* readChargeLine(RestartText& t, ChargeLine& c, bool& end) {
    const char* start = skipws(t.p);
    end = *start == 0;
    if (end) return nullptr;
    if (!(readDouble(t, "x=", c.x) && readDouble(t, "y=", c.y) && readInt(t, "segment=", c.segment) &&
          readInt(t, "vertexSegment=", c.vertexSegment) && readInt(t, "likelyExit=", c.likelyExit) &&
          readInt(t, "otherExit=", c.otherExit) && readInt(t, "atvertex=", c.atvertex) &&
          readInt(t, "surface=", c.surface)))
        return refusal(t, start, formatMessage("does not match \"%s\"", CHARGE_LINE));
    if (t.fast) {
        if (!(readDouble(t, "offset=", c.offset) && readDouble(t, "velocity=", c.velocity)))
            return refusal(t, start, formatMessage("does not match \"%s offset=%%lg velocity=%%lg\"", CHARGE_LINE));
        if (t.windowed && !readDouble(t, "since=", c.since))
            return refusal(t, start,
                           formatMessage("does not match \"%s offset=%%lg velocity=%%lg since=%%lg\"", CHARGE_LINE));
        c.sign = 1;
        if (afterKey(t.p, "sign=")) {
            if (!readInt(t, "sign=", c.sign) || (c.sign != 1 && c.sign != -1))
                return refusal(t, start, "sign= is 1 or -1");
        }
        // Every charge of a fast run lies on the outline, parked exactly where its offset is 0.
        if (!(c.surface == 1 && c.segment != -1 && c.offset >= 0))
            return refusal(t, start, "a charge of a fast run needs surface=1, its segment and an offset of at least 0");
        if (c.atvertex != (c.offset == 0 ? 1 : 0) || (c.atvertex && c.vertexSegment != c.segment))
            return refusal(t, start, "a charge of a fast run is parked on its segment's vertex exactly when its offset is 0");
    }

    // The motion rules follow these pointers without asking, so a state they
    // can't run from is refused here rather than met as a crash later.
    if ((c.atvertex != 0 && c.atvertex != 1) || (c.surface != 0 && c.surface != 1))
        return refusal(t, start, "atvertex and surface must be 0 or 1");
    if (c.surface && c.segment == -1) return refusal(t, start, "a surface charge needs its segment");
    if (c.atvertex && !(c.surface && c.vertexSegment != -1 && c.likelyExit != -1 && c.otherExit != -1))
        return refusal(t, start, "a charge at a vertex needs surface=1, vertexSegment, likelyExit and otherExit");
    return nullptr;
}

// Distance from p to the segment a-b (of length > 0).
double distanceToSegment(Vec2 p, Vec2 a, Vec2 b) {
    const double ex = b.x - a.x, ey = b.y - a.y;
    double t = ((p.x - a.x) * ex + (p.y - a.y) * ey) / (ex * ex + ey * ey);
    t = std::fmin(1.0, std::fmax(0.0, t));
    return std::hypot(p.x - (a.x + t * ex), p.y - (a.y + t * ey));
}

// A surface charge lies on its segment, a parked one on its vertex: the
// motion rules slide it from there, and from anywhere else it would slide
// along a line that is not the outline. A parked charge leaves its vertex by
// the two segments that meet there, the one starting at it and the one ending
// at it: by any other it would jump onto that segment's line. Interior charges
// may lie anywhere (a file of an earlier version may hold one outside the
// outline); the first step that leaves the conductor catches them on it.
const char* checkPlace(const Simulation& sim, const ChargeLine& c, bool fast) {
    const Vec2 p = {c.x, c.y};
    if (fast) {
        const PolygonSegment& s = sim.segments[c.segment];
        if (!(c.offset < s.length))
            return formatMessage("offset=%g lies beyond segment %d, %g pixels long", c.offset, s.index, s.length);
        const Vec2 q = outlinePoint(s, c.offset);
        const double d = std::hypot(c.x - q.x, c.y - q.y);
        if (!(d <= ON_OUTLINE_TOLERANCE))
            return formatMessage("a charge %g pixels from the point its offset gives", d);
        if (!c.atvertex) return nullptr;
    }
    if (c.atvertex) {
        const PolygonSegment& v = sim.segments[c.vertexSegment];
        const double d = std::hypot(c.x - v.x, c.y - v.y);
        if (!(d <= ON_OUTLINE_TOLERANCE))
            return formatMessage("a charge parked %g pixels from its vertex %d (%g,%g)", d, v.index, v.x, v.y);
        const int after = v.index, before = v.prev;
        if (!((c.likelyExit == after && c.otherExit == before) || (c.likelyExit == before && c.otherExit == after)))
            return formatMessage("likelyExit=%d and otherExit=%d are not the segments %d and %d that meet at vertex %d",
                                 c.likelyExit, c.otherExit, before, after, v.index);
    } else if (c.surface) {
        const PolygonSegment& a = sim.segments[c.segment];
        const PolygonSegment& b = sim.segments[a.next];
        const double d = distanceToSegment(p, {a.x, a.y}, {b.x, b.y});
        if (!(d <= ON_OUTLINE_TOLERANCE))
            return formatMessage("a surface charge %g pixels from its segment %d", d, a.index);
    }
    return nullptr;
}

// Checks the charge lines that follow "charges=" and counts them. With `sim`,
// also checks them against its outline and appends the charges.
const char* readChargeLines(RestartText& t, Simulation* sim, int& count, std::vector<double>* motion = nullptr,
                            std::vector<double>* signs = nullptr) {
    // Records 0 .. segmentCount - 2: the last closing record only repeats its ring's first vertex.
    const int last = sim ? sim->segmentCount - 2 : INT32_MAX;
    count = 0;
    for (;;) {
        const char* start = skipws(t.p);
        ChargeLine c;
        bool end;
        if (const char* message = readChargeLine(t, c, end)) return message;
        if (end) return nullptr;
        ++count;
        const struct {
            const char* key;
            int index;
            PolygonSegment* ConductorCharge::*pointer;
        } refs[] = {
            {"segment", c.segment, &ConductorCharge::segment},
            {"vertexSegment", c.vertexSegment, &ConductorCharge::vertexSegment},
            {"likelyExit", c.likelyExit, &ConductorCharge::likelyExit},
            {"otherExit", c.otherExit, &ConductorCharge::otherExit},
        };
        for (const auto& r : refs) {
            if (!(r.index >= -1 && r.index <= last))
                return refusal(t, start,
                               sim ? formatMessage("%s=%d is neither -1 nor an outline record 0 .. %d", r.key,
                                                   r.index, last)
                                   : formatMessage("%s=%d is neither -1 nor an outline record", r.key, r.index));
            // Between rings lie the closing records of the rings before: no vertex, no segment.
            if (sim && r.index != -1 && !isVertexRecord(*sim, r.index))
                return refusal(t, start,
                               formatMessage("%s=%d is the closing record of outline %d, not a vertex", r.key,
                                             r.index, int(sim->segments[r.index].ring)));
        }
        if (!sim) continue;
        if (const char* problem = checkPlace(*sim, c, t.fast)) return refusal(t, start, problem);

        ConductorCharge& charge = addConductorCharge(*sim);
        charge.x = c.x;
        charge.y = c.y;
        if (t.fast) {
            const Vec2 q = outlinePoint(sim->segments[c.segment], c.offset);
            charge.x = q.x;
            charge.y = q.y;
            motion->push_back(c.offset);
            motion->push_back(c.velocity);
            if (t.windowed) windowArcs.push_back(c.since);
            signs->push_back(c.sign);
        }
        for (const auto& r : refs) charge.*r.pointer = r.index == -1 ? nullptr : &sim->segments[r.index];
        charge.atvertex = c.atvertex;
        charge.surface = c.surface;
        if (charge.surface) ++sim->surfaceCharges;
    }
}

// A parked charge is its vertex's occupant, after a restart too: the motion
// rules rely on it, and the first cycle moves the charge off and frees the
// vertex as it would in a run that never stopped. Only once every charge is
// added: growing the array moves the records.
const char* claimVertices(Simulation& sim, const char* file) {
    for (int i = 0; i < sim.chargeCount; ++i) {
        ConductorCharge& charge = sim.charges[i];
        if (!charge.atvertex) continue;
        PolygonSegment& vertex = *charge.vertexSegment;
        if (vertex.occupant)
            return formatMessage("restart file \"%s\": charges %d and %d are both parked on vertex %d", file,
                                 vertex.occupant->index, charge.index, vertex.index);
        vertex.occupant = &charge;
    }
    return nullptr;
}

// The whole file, NUL-terminated, from malloc, or nullptr with `message` set.
char* readWholeFile(const char* file, const char*& message) {
    FILE* f = fopen(file, "r");
    if (!f) {
        message = formatMessage("failed to open \"%s\": %s", file, systemErrorText(0));
        return nullptr;
    }
    size_t size = 0, capacity = 4096;
    char* text = nullptr;
    for (;;) {
        char* grown = static_cast<char*>(realloc(text, capacity));
        if (!grown) {
            free(text);
            fclose(f);
            message = "out of memory";
            return nullptr;
        }
        text = grown;
        size += fread(text + size, 1, capacity - 1 - size, f);
        if (size < capacity - 1) break;
        capacity *= 2;
    }
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed || size == 0) {
        free(text);
        message = formatMessage("failed to read file \"%s\"", file);
        return nullptr;
    }
    text[size] = 0;
    return text;
}

// Line 1: the base name is the rest of the line, so a name with blanks in it
// comes back whole, trailing ones too ("bmp=my disc .bmp" gives "my disc ").
// Only the CR of a line end written as CR LF is dropped.
const char* readBaseName(RestartText& t) {
    const char* start = t.text + 4;
    const char* end = start + strcspn(start, "\n");
    if (end > start && end[-1] == '\r') --end;
    const size_t length = size_t(end - start);
    if (length == 0) return refusal(t, start, "no base name after \"bmp=\"");
    if (length >= sizeof bmpfile)
        return refusal(t, start, formatMessage("base name longer than %zu characters", sizeof bmpfile - 1));
    memcpy(bmpfile, start, length);
    bmpfile[length] = 0;
    t.p = end;
    return nullptr;
}

// What the file holds, read and checked as far as it can be without the outline.
struct RestartState {
    RestartText t;
    uint64_t cycles, xdim, ydim, pngcount, pngfilter, charges;
    double constant;
    double timestep, mixing;  // a fast run's FIRE state
    uint64_t calm;
    uint64_t window, moves, enters, most;  // a windowed fast file's window and counters
    double fastest;
    const char* xdimAt;       // where line 3 begins
    const char* ydimAt;       // ... line 4
    const char* chargeLines;  // where the charge lines begin
};

// The file's form: every line as the writer writes it, and the values that
// need no outline: an image of at least one pixel, a checkpoint period within
// its limit, as many charge lines as "charges=" says.
const char* readState(RestartState& r, const char* file, const char* text) {
    r = RestartState{};
    if (strncmp(text, "bmp=", 4) != 0) return formatMessage("file \"%s\" is not a restart file", file);
    RestartText& t = r.t;
    t = {file, text, text, false, false};
    const char* message = readBaseName(t);
    // Image size and counts fit the record's 32-bit fields.
    if (!message) message = unsignedItem(t, "cycles=", "cycles=%llu", UINT64_MAX, r.cycles);
    r.xdimAt = skipws(t.p);
    if (!message) message = unsignedItem(t, "xdim=", "xdim=%u", INT32_MAX, r.xdim);
    r.ydimAt = skipws(t.p);
    if (!message) message = unsignedItem(t, "ydim=", "ydim=%u", INT32_MAX, r.ydim);
    if (message) return message;
    // Every frame of the run has this size, and an empty one has no pixel to draw in.
    if (r.xdim == 0) return refusal(t, r.xdimAt, "xdim=0: the frame is at least 1 pixel wide");
    if (r.ydim == 0) return refusal(t, r.ydimAt, "ydim=0: the frame is at least 1 pixel high");
    const char* constantAt = skipws(t.p);
    if (!readDouble(t, "constant=", r.constant)) return refusal(t, constantAt, "does not match \"constant=%lg\"");
    if (!(r.constant >= MIN_CONSTANT && r.constant <= MAX_CONSTANT))
        return refusal(t, constantAt,
                       formatMessage("constant=%g: the motion constant is a number from %g to %g", r.constant,
                                     MIN_CONSTANT, MAX_CONSTANT));
    message = unsignedItem(t, "pngcount=", "pngcount=%u", UINT32_MAX, r.pngcount);
    const char* pngfilterAt = skipws(t.p);
    if (!message) message = unsignedItem(t, "pngfilter=", "pngfilter=%u", UINT32_MAX, r.pngfilter);
    if (message) return message;
    if (r.pngfilter == 0) return refusal(t, pngfilterAt, "pngfilter=0: the checkpoint period is at least 1 cycle");
    // Only a fast run writes the relaxation; a file without it is classic.
    if (const char* p = afterKey(t.p, "relax=")) {
        const char* at = skipws(t.p);
        if (strncmp(p, "fast", 4) != 0 || !atItemEnd(p + 4))
            return refusal(t, at, "does not match \"relax=fast timestep=%lg mixing=%lg calm=%u\"");
        t.p = p + 4;
        t.fast = true;
        if (!(readDouble(t, "timestep=", r.timestep) && readDouble(t, "mixing=", r.mixing) &&
              readUnsigned(t, "calm=", UINT32_MAX, r.calm)))
            return refusal(t, at, "does not match \"relax=fast timestep=%lg mixing=%lg calm=%u\"");
        if (!(r.timestep >= FIRE_TIMESTEP_MIN && r.timestep <= FIRE_TIMESTEP_MAX && r.mixing >= 0 && r.mixing <= 1))
            return refusal(t, at,
                           formatMessage("timestep=%g and mixing=%g: the time step lies in [%g, %g], the mixing in [0, 1]",
                                         r.timestep, r.mixing, FIRE_TIMESTEP_MIN, FIRE_TIMESTEP_MAX));
        // The window and the counters: all of them or none (a file of an earlier version).
        if (afterKey(t.p, "window=")) {
            t.windowed = true;
            if (!(readUnsigned(t, "window=", UINT64_MAX, r.window) && readUnsigned(t, "moves=", UINT64_MAX, r.moves) &&
                  readUnsigned(t, "enters=", INT32_MAX, r.enters) && readUnsigned(t, "most=", UINT32_MAX, r.most) &&
                  readDouble(t, "fastest=", r.fastest)))
                return refusal(t, at,
                               "does not match \"relax=fast timestep=%lg mixing=%lg calm=%u window=%llu moves=%llu "
                               "enters=%d most=%u fastest=%lg\"");
            if (r.window > r.cycles)
                return refusal(t, at, formatMessage("window=%llu lies after cycles=%llu",
                                                    static_cast<unsigned long long>(r.window),
                                                    static_cast<unsigned long long>(r.cycles)));
        }
    }
    const char* chargesAt = skipws(t.p);
    if ((message = unsignedItem(t, "charges=", "charges=%u", INT32_MAX, r.charges))) return message;
    // A key or Ctrl+C is answered only at a checkpoint.
    const uint32_t most = maxPngFilter(uint32_t(r.charges));
    if (r.pngfilter > most)
        return refusal(t, pngfilterAt,
                       formatMessage("pngfilter=%u: charges=%u allows at most %u cycles between checkpoints",
                                     unsigned(r.pngfilter), unsigned(r.charges), most));

    // Every charge line is checked before the tracer runs, so a damaged file is
    // refused at once; the outline indexes can only be checked after it.
    r.chargeLines = t.p;
    int present;
    if ((message = readChargeLines(t, nullptr, present))) return message;
    if (uint64_t(present) != r.charges)
        return refusal(t, chargesAt, formatMessage("charges=%u, but %d charge lines follow", unsigned(r.charges), present));
    return nullptr;
}

// Restores the state into sim, whose outline was traced from the file's bitmap.
const char* restoreState(Simulation& sim, RestartState& r) {
    // The outline indexes and the image size hold for that bitmap only.
    if (r.xdim != uint64_t(sim.xdim))
        return refusal(r.t, r.xdimAt,
                       formatMessage("xdim=%u, but the traced bitmap is %d pixels wide", unsigned(r.xdim), sim.xdim));
    if (r.ydim != uint64_t(sim.ydim))
        return refusal(r.t, r.ydimAt,
                       formatMessage("ydim=%u, but the traced bitmap is %d pixels high", unsigned(r.ydim), sim.ydim));
    sim.cycles = r.cycles;
    sim.constant = r.constant;  // the file's values win over the options
    sim.pngcount = uint32_t(r.pngcount);
    sim.pngfilter = uint32_t(r.pngfilter);
    r.t.p = r.chargeLines;
    int count;
    std::vector<double> motion;  // offset, velocity of each charge of a fast run
    windowArcs.clear();
    std::vector<double> signs;   // and its sign
    if (const char* message = readChargeLines(r.t, &sim, count, &motion, &signs)) return message;
    sim.totalCharges = int32_t(r.charges);
    sim.relax = r.t.fast ? RELAX_FAST : RELAX_CLASSIC;
    if (r.t.fast) {
        allocateRelaxArrays(sim);
        for (int i = 0; i < sim.chargeCount; ++i) {
            sim.offsets[i] = motion[2 * size_t(i)];
            sim.velocities[i] = motion[2 * size_t(i) + 1];
        }
        // Signs only when some charge is negative: a file of positive charges runs
        // as one written before signs were.
        free(sim.signs);
        sim.signs = nullptr;
        if (std::find(signs.begin(), signs.end(), -1.0) != signs.end()) {
            allocateChargeSigns(sim);
            for (int i = 0; i < sim.chargeCount; ++i) sim.signs[i] = signs[size_t(i)];
        }
        sim.fireTimestep = r.timestep;
        sim.fireMixing = r.mixing;
        sim.fireCalmSteps = uint32_t(r.calm);
        if (r.t.windowed) {
            sim.fastWindowStart = r.window;
            sim.chargeMovements = r.moves;
            sim.vertexEnters = int32_t(r.enters);
            sim.maxMovesPerCycle = uint32_t(r.most);
            sim.fastestCharge = r.fastest;
        }
    }
    return claimVertices(sim, r.t.file);
}

}  // namespace

const std::vector<double>& restartWindowArcs() { return windowArcs; }

void writeRestartFile(Simulation& sim, const FastWindow* window) {
    // NAME.rst; a name taken from a restart file may still hold ".bmp", whose
    // first occurrence in the file name becomes ".rst".
    char file[PATH_BUFFER_SIZE], temporary[PATH_BUFFER_SIZE];
    copyPath(file, sim.name);
    if (const char* bmp = findExtension(file, ".bmp"))
        memcpy(file + (bmp - file), ".rst", 5);
    else
        formatPath(file, "%s.rst", sim.name);

    // Written beside it and renamed over it only when complete: a crash or a
    // full disk in the middle leaves the previous checkpoint's file in place.
    int err = ENAMETOOLONG;
    if (snprintf(temporary, sizeof temporary, "%s.tmp", file) < int(sizeof temporary))
        err = writeState(sim, temporary, window);
    if (err == ENAMETOOLONG) {
        // A name at the system's length limit leaves no room for ".tmp": the
        // temporary file takes the place of the ".rst" ending instead.
        strcpy(temporary, file);
        memcpy(temporary + strlen(temporary) - 4, ".tmp", 4);
        err = writeState(sim, temporary, window);
    }
    if (err == 0 && rename(temporary, file) != 0) {
        err = errno;
        remove(temporary);
    }
    untrackPartFile(temporary);
    if (err != 0) {
        clearProgress();
        fprintf(stderr, "failed to create \"%s\": %s\n", file, systemErrorText(uint32_t(err)));
    }
}

const char* readRestartText(Simulation& sim, const char* file, const char* text) {
    RestartState r;
    if (const char* message = readState(r, file, text)) return message;
    sim.name = bmpfile;
    return restoreState(sim, r);
}

const char* readRestartFile(Simulation& sim, const char* path) {
    char file[PATH_BUFFER_SIZE];
    if (strlen(path) + (extensionDot(path) ? 0 : 4) >= sizeof file) return formatMessage("path too long: %s", path);
    if (extensionDot(path))
        copyPath(file, path);
    else
        formatPath(file, "%s.rst", path);

    const char* message = nullptr;
    char* text = readWholeFile(file, message);
    if (!text) return message;
    RestartState r;
    message = readState(r, file, text);
    if (!message) {
        // The drawing is the file the line names (NAME.bmp for a name without
        // a '.'), PNG or BMP by its bytes. A PNG, or a BMP under any ending
        // but a lone ".bmp", is named whole, so the base name is cut from it
        // as from the bmp= path that started the run; "plate.bmp" keeps its
        // name, as ever.
        static char drawing[PATH_BUFFER_SIZE];
        copyPath(drawing, drawingFileOf(bmpfile));
        checkDrawing(drawing);
        const bool png = drawingKindOf(drawing) == DrawingKind::png;
        const char* dot = extensionDot(bmpfile);
        sim.drawing = png || (dot && strcmp(dot, ".bmp") != 0) ? drawing : nullptr;
        if (sim.drawing)
            if (const char* dot = extensionDot(bmpfile)) bmpfile[dot - bmpfile] = 0;
        message = refuseWritingOverDrawing(drawing, bmpfile);
        if (!message) checkRunFolders(bmpfile, RunFiles::frames);
    }
    if (!message) {
        const char* svg = nullptr;
        if (sim.drawing) {
            char svgName[PATH_BUFFER_SIZE];
            formatPath(svgName, "%s.svg", bmpfile);
            svg = traceDrawing(sim.drawing, svgName);
        } else {
            svg = convertBmpToSvg(bmpfile);
        }
        sim.name = bmpfile;
        if (!svg) message = "bmp to svg conversion failed";
        if (!message) message = makeSvgConductor(sim, svg);
        if (!message) message = restoreState(sim, r);
    }
    free(text);
    if (!message) makeOutputFolders(sim.name);
    return message;
}
