// The run driver: start-up, the cycle loop and the end of a run.
#pragma once

// The whole program: returns the exit status (errors exit through logError).
int runQuorvant(int argc, char** argv);
