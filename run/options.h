// The command line: options, the usage text and the thread count.
#pragma once

#include <vector>

#include "model/simulation.h"
#include "outline/media.h"

// The ranges of the numeric options (the usage text of --help states them).
// One cycle of n^2 = 1e10 pair terms at most: about a second on two cores,
// so that a Ctrl+C is answered soon at any checkpoint period.
constexpr uint32_t MAX_CHARGES = 100000;
constexpr double MIN_CHARGES_PER_PIXEL = 0.001, MAX_CHARGES_PER_PIXEL = 1000;
constexpr uint32_t MAX_FIELD_LINES = 10000;
constexpr uint32_t MIN_FIELD_RADIUS = 1, MAX_FIELD_RADIUS = 1000;

struct Options {
    const char* bmp;       // bmp= value, or nullptr
    const char* restart;   // restart= value, or nullptr
    const char* chargeloc; // chargeloc= value, or nullptr
    double sx, sy;         // placement start point when chargeloc is given
    int threadCount;       // resolved worker count; 1 or less: serial forces
    int solve;             // 1: the continuum solve for the placed charges, no relaxation
    int relax;             // relax=: RELAX_CLASSIC or RELAX_FAST, -1 when not given
    int capacitance;       // 1: the capacitance matrix of the traced conductors, no charges
    std::vector<DielectricColour> dielectrics;  // dielectric=, each occurrence one more
    int32_t ground;        // ground=: the conductor the lines are referred to, -1 when not given
    bool help, version;    // --help (or -h), --version: answer it and end with status 0
};

// Prints the usage text with the defaults of sim.
void printUsage(const Simulation& sim);
// Prints the ranges of the numeric options, which --help adds to the usage text.
void printRanges();
// Parses "r,g,b" (each component strtoul base 0, kept modulo 256) into out;
// returns nullptr or the message for a missing comma.
const char* getcolor(uint8_t out[3], const char* text);
// Stores the number of processors this process may use; returns nullptr or a message.
const char* getNumberOfProcessors(uint32_t& count);
// The thread count of the threads= setting: the CPUs this process may use for 0
// (in an MPI job, each rank's own). Ends the run above MAX_THREADS - 1.
int resolveThreadCount(int32_t threads);
// The usage text, then a key wait when the process owns a fresh terminal and the
// end of the process with `status`: 1 for a run without any argument, 0 for --help.
[[noreturn]] void exitWithUsage(const Simulation& sim, int status);
// "quorvant X.Y.Z", a key wait as above, status 0: the answer to --version.
[[noreturn]] void exitWithVersion();
// Fills sim and opt from argv[1 ..]. Returns nullptr, or the message for the
// first malformed option; nothing is created either way. --help, -h or
// --version ends the parse where it stands, with opt.help or opt.version set.
// At a bitmap start sim.name is the base name: the bmp= path cut at the first
// '.' of its file name.
[[nodiscard]] const char* parseOptions(Simulation& sim, int argc, char** argv, Options& opt);
