// The command line: options, the usage text and the thread count.
#pragma once

#include "model/simulation.h"

struct Options {
    const char* bmp;       // bmp= value, or nullptr
    const char* restart;   // restart= value, or nullptr
    const char* chargeloc; // chargeloc= value, or nullptr
    double sx, sy;         // placement start point when chargeloc is given
    int threadCount;       // resolved worker count; 1 or less: serial forces
    int solve;             // 1: the continuum solve for the placed charges, no relaxation
};

// Prints the usage text with the defaults of sim.
void printUsage(const Simulation& sim);
// Parses "r,g,b" (each component strtoul base 0, kept modulo 256) into out;
// ends the run on a missing comma.
void getcolor(uint8_t out[3], const char* text);
// Stores the number of processors this process may use; returns nullptr or a message.
const char* getNumberOfProcessors(uint32_t& count);
// The thread count of the threads= setting: the CPUs this process may use for 0
// (in an MPI job, each rank's own). Ends the run above MAX_THREADS - 1.
int resolveThreadCount(int32_t threads);
// Fills sim and opt from argv[1 ..]. With no argument at all: usage text, exit 1;
// --help or -h: usage text, exit 0; --version: "quorvant X.Y.Z", exit 0.
// Every malformed option ends the run before anything is created. At a bitmap
// start sim.name is the base name: the bmp= path cut at the first '.' of its
// file name.
void parseOptions(Simulation& sim, int argc, char** argv, Options& opt);
