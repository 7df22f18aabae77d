// Fuzz target: the option parser on any command line (NUL-separated arguments).
#include <cstdint>
#include <string>
#include <vector>

#include "run/options.h"

// Cuts the input into strings behind a fixed program name, then parses them into a fresh
// Simulation and Options.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = {"quorvant"};
    std::string arg;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(arg);
            arg.clear();
        } else {
            arg += char(data[i]);
        }
    }
    // The last argument has no NUL after it; empty input still gives one empty argument.
    args.push_back(arg);
    std::vector<char*> argv;
    // Pointers are taken only once args is complete, since its growth could move the strings.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    Simulation sim{};
    setSimulationDefaults(sim);
    Options opt;
    (void)parseOptions(sim, int(args.size()), argv.data(), opt);
    return 0;
}
