// The restart file NAME.rst: written at every checkpoint, read with restart=.
#include "run/restart.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outline/svg.h"
#include "outline/trace.h"
#include "run/folders.h"
#include "util/fatal.h"
#include "util/files.h"
#include "util/progress.h"
#include "util/text.h"

namespace {

// The base name read from line 1; sim.name points here for the rest of the run.
char bmpfile[PATH_BUFFER_SIZE];

// How a charge line is written, named in the reader's message for a bad one.
constexpr char CHARGE_LINE[] =
    "x=%f y=%f segment=%d vertexSegment=%d likelyExit=%d otherExit=%d atvertex=%d surface=%d";

int indexOf(const PolygonSegment* record) { return record ? record->index : -1; }

// ---- writer ----

// Writes the whole state to `path`; returns 0 or the errno of the first
// failure, with the file removed again if it was created.
int writeState(const Simulation& sim, const char* path) {
    FILE* f = fopen(path, "w");
    if (!f) return errno;  // and leaves alone whatever is in the way
    errno = 0;
    fprintf(f, "bmp=%s\n", sim.name);
    fprintf(f, "cycles=%llu\n", static_cast<unsigned long long>(sim.cycles));
    fprintf(f, "xdim=%u\n", unsigned(sim.xdim));
    fprintf(f, "ydim=%u\n", unsigned(sim.ydim));
    fprintf(f, "constant=%g\n", sim.constant);
    fprintf(f, "pngcount=%u\n", sim.pngcount);
    fprintf(f, "pngfilter=%u\n", sim.pngfilter);
    fprintf(f, "charges=%u\n", unsigned(sim.chargeCount));
    for (int i = 0; i < sim.chargeCount; ++i) {
        const ConductorCharge& c = sim.charges[i];
        fprintf(f, "x=%f y=%f segment=%d vertexSegment=%d likelyExit=%d otherExit=%d atvertex=%d surface=%d\n",
                c.x, c.y, indexOf(c.segment), indexOf(c.vertexSegment), indexOf(c.likelyExit),
                indexOf(c.otherExit), int(c.atvertex), int(c.surface));
    }
    // A full disk shows only here: the writes above went to stdio's buffer.
    int err = 0;
    if (fflush(f) != 0 || ferror(f)) err = errno ? errno : EIO;
    if (fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
    if (err != 0) remove(path);
    return err;
}

// ---- reader ----

// A cursor over the restart file's text; messages name the file and the line.
struct RestartText {
    const char* file;  // restart file name
    const char* text;  // the whole file, NUL-terminated
    const char* p;     // where the next item starts (white space before it allowed)
};

[[noreturn]] void refuse(const RestartText& t, const char* at, const char* problem) {
    int line = 1;
    for (const char* q = t.text; q < at; ++q) line += *q == '\n';
    logError("restart file \"%s\", line %d: %s", t.file, line, problem);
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

// Header line 2 .. 8: refuses the file when the item isn't there as written.
uint64_t unsignedItem(RestartText& t, const char* key, const char* format, uint64_t limit) {
    uint64_t value = 0;
    if (!readUnsigned(t, key, limit, value)) refuse(t, skipws(t.p), formatMessage("does not match \"%s\"", format));
    return value;
}

struct ChargeLine {
    double x, y;
    int segment, vertexSegment, likelyExit, otherExit;  // record indexes, -1 for none
    int atvertex, surface;
};

// Reads one charge line at t.p into `c`; false at the end of the text.
bool readChargeLine(RestartText& t, ChargeLine& c) {
    const char* start = skipws(t.p);
    if (*start == 0) return false;
    if (!(readDouble(t, "x=", c.x) && readDouble(t, "y=", c.y) && readInt(t, "segment=", c.segment) &&
          readInt(t, "vertexSegment=", c.vertexSegment) && readInt(t, "likelyExit=", c.likelyExit) &&
          readInt(t, "otherExit=", c.otherExit) && readInt(t, "atvertex=", c.atvertex) &&
          readInt(t, "surface=", c.surface)))
        refuse(t, start, formatMessage("does not match \"%s\"", CHARGE_LINE));

    // The motion rules follow these pointers without asking, so a state they
    // can't run from is refused here rather than met as a crash later.
    if ((c.atvertex != 0 && c.atvertex != 1) || (c.surface != 0 && c.surface != 1))
        refuse(t, start, "atvertex and surface must be 0 or 1");
    if (c.surface && c.segment == -1) refuse(t, start, "a surface charge needs its segment");
    if (c.atvertex && !(c.surface && c.vertexSegment != -1 && c.likelyExit != -1 && c.otherExit != -1))
        refuse(t, start, "a charge at a vertex needs surface=1, vertexSegment, likelyExit and otherExit");
    return true;
}

// Checks the charge lines that follow "charges=" and returns how many there
// are. With `sim`, also appends the charges, pointing into sim's outline.
int readChargeLines(RestartText& t, Simulation* sim) {
    // Records 0 .. segmentCount - 2: the last closing record only repeats its ring's first vertex.
    const int last = sim ? sim->segmentCount - 2 : INT32_MAX;
    int count = 0;
    for (;;) {
        const char* start = skipws(t.p);
        ChargeLine c;
        if (!readChargeLine(t, c)) return count;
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
                refuse(t, start,
                       sim ? formatMessage("%s=%d is neither -1 nor an outline record 0 .. %d", r.key, r.index, last)
                           : formatMessage("%s=%d is neither -1 nor an outline record", r.key, r.index));
            // Between rings lie the closing records of the rings before: no vertex, no segment.
            if (sim && r.index != -1 && !isVertexRecord(*sim, r.index))
                refuse(t, start,
                       formatMessage("%s=%d is the closing record of outline %d, not a vertex", r.key, r.index,
                                     int(sim->segments[r.index].ring)));
        }
        if (!sim) continue;

        ConductorCharge& charge = addConductorCharge(*sim);
        charge.x = c.x;
        charge.y = c.y;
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
void claimVertices(Simulation& sim, const char* file) {
    for (int i = 0; i < sim.chargeCount; ++i) {
        ConductorCharge& charge = sim.charges[i];
        if (!charge.atvertex) continue;
        PolygonSegment& vertex = *charge.vertexSegment;
        if (vertex.occupant)
            logError("restart file \"%s\": charges %d and %d are both parked on vertex %d", file,
                     vertex.occupant->index, charge.index, vertex.index);
        vertex.occupant = &charge;
    }
}

// The whole file, NUL-terminated, from malloc.
char* readWholeFile(const char* file) {
    FILE* f = fopen(file, "r");
    if (!f) logError("failed to open \"%s\": %s", file, systemErrorText(0));
    size_t size = 0, capacity = 4096;
    char* text = nullptr;
    for (;;) {
        char* grown = static_cast<char*>(realloc(text, capacity));
        if (!grown) logError("out of memory");
        text = grown;
        size += fread(text + size, 1, capacity - 1 - size, f);
        if (size < capacity - 1) break;
        capacity *= 2;
    }
    const bool failed = ferror(f) != 0;
    fclose(f);
    if (failed || size == 0) logError("failed to read file \"%s\"", file);
    text[size] = 0;
    return text;
}

// Line 1: the base name is the rest of the line, so a name with blanks in it
// comes back whole, trailing ones too ("bmp=my disc .bmp" gives "my disc ").
// Only the CR of a line end written as CR LF is dropped.
void readBaseName(RestartText& t) {
    const char* start = t.text + 4;
    const char* end = start + strcspn(start, "\n");
    if (end > start && end[-1] == '\r') --end;
    const size_t length = size_t(end - start);
    if (length == 0) refuse(t, start, "no base name after \"bmp=\"");
    if (length >= sizeof bmpfile)
        refuse(t, start, formatMessage("base name longer than %zu characters", sizeof bmpfile - 1));
    memcpy(bmpfile, start, length);
    bmpfile[length] = 0;
    t.p = end;
}

}  // namespace

void writeRestartFile(Simulation& sim) {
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
        err = writeState(sim, temporary);
    if (err == ENAMETOOLONG) {
        // A name at the system's length limit leaves no room for ".tmp": the
        // temporary file takes the place of the ".rst" ending instead.
        strcpy(temporary, file);
        memcpy(temporary + strlen(temporary) - 4, ".tmp", 4);
        err = writeState(sim, temporary);
    }
    if (err == 0 && rename(temporary, file) != 0) {
        err = errno;
        remove(temporary);
    }
    if (err != 0) {
        clearProgress();
        fprintf(stderr, "failed to create \"%s\": %s\n", file, systemErrorText(uint32_t(err)));
    }
}

void readRestartFile(Simulation& sim, const char* path) {
    char file[PATH_BUFFER_SIZE];
    if (extensionDot(path))
        copyPath(file, path);
    else
        formatPath(file, "%s.rst", path);

    char* text = readWholeFile(file);
    if (strncmp(text, "bmp=", 4) != 0) logError("file \"%s\" is not a restart file", file);
    RestartText t{file, text, text};
    readBaseName(t);
    // Image size and counts fit the record's 32-bit fields.
    const uint64_t cycles = unsignedItem(t, "cycles=", "cycles=%llu", UINT64_MAX);
    const char* xdimAt = skipws(t.p);
    const uint64_t xdim = unsignedItem(t, "xdim=", "xdim=%u", INT32_MAX);
    const char* ydimAt = skipws(t.p);
    const uint64_t ydim = unsignedItem(t, "ydim=", "ydim=%u", INT32_MAX);
    // Every frame of the run has this size, and an empty one has no pixel to draw in.
    if (xdim == 0) refuse(t, xdimAt, "xdim=0: the frame is at least 1 pixel wide");
    if (ydim == 0) refuse(t, ydimAt, "ydim=0: the frame is at least 1 pixel high");
    double constant = 0;
    if (!readDouble(t, "constant=", constant)) refuse(t, skipws(t.p), "does not match \"constant=%lg\"");
    const uint64_t pngcount = unsignedItem(t, "pngcount=", "pngcount=%u", UINT32_MAX);
    const char* pngfilterAt = skipws(t.p);
    const uint64_t pngfilter = unsignedItem(t, "pngfilter=", "pngfilter=%u", UINT32_MAX);
    if (pngfilter == 0) refuse(t, pngfilterAt, "pngfilter=0: the checkpoint period is at least 1 cycle");
    const char* chargesAt = skipws(t.p);
    const uint64_t charges = unsignedItem(t, "charges=", "charges=%u", INT32_MAX);

    // Every charge line is checked before the tracer runs, so a damaged file is
    // refused at once; the outline indexes can only be checked after it.
    const char* chargeLines = t.p;
    const int present = readChargeLines(t, nullptr);
    if (uint64_t(present) != charges)
        refuse(t, chargesAt, formatMessage("charges=%u, but %d charge lines follow", unsigned(charges), present));

    const char* svg = convertBmpToSvg(bmpfile);
    sim.name = bmpfile;
    if (!svg) logError("bmp to svg conversion failed");
    if (const char* message = makeSvgConductor(sim, svg)) logError("%s", message);

    // The file's values win over the options and the outline file.
    sim.cycles = cycles;
    sim.xdim = int32_t(xdim);
    sim.ydim = int32_t(ydim);
    sim.constant = constant;
    sim.pngcount = uint32_t(pngcount);
    sim.pngfilter = uint32_t(pngfilter);
    t.p = chargeLines;
    readChargeLines(t, &sim);
    sim.totalCharges = int32_t(charges);
    free(text);
    claimVertices(sim, file);

    makeOutputFolders(sim.name);
}
