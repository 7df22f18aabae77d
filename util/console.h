// The keyboard as the cycle loop sees it, and the clock.
#pragma once

#include <cstdint>

int ownsFreshConsole();     // 1 when stdin and stdout are a terminal with the cursor top-left
void takeCtrlCAsKey();      // Ctrl+C (or SIGINT without a terminal) now arrives as key code 3
void takeStopSignalAsKey(); // SIGUSR1 now arrives as key code 3 too (an MPI launcher forwards it)
int ctrlCPressed();         // drains pending keys; 1 when one of them was Ctrl+C
int keyPending();           // a key press is waiting; never blocks
int readKey();              // one key press, waiting for it (-1 without a keyboard)

// Stops: from catchStops on (the first thing a run does), SIGINT sets a flag
// that every long phase polls, besides reading as Ctrl+C at a checkpoint;
// SIGTERM and SIGHUP end the process at once, cleanly (see platformCatchStops).
void catchStops();
bool stopRequested();       // a SIGINT came since the start (or the cycle loop's end)
// In the cycle loop a SIGINT is Ctrl+C, answered at a checkpoint; after it
// (false) one that no checkpoint answered stops the end phases.
void stopAsKeyOnly(bool only);
void giveTerminalBack();    // the terminal as takeCtrlCAsKey found it (Ctrl+C a signal again)

int64_t monotonicTicks();   // a monotonic clock, in ticks
int64_t ticksPerSecond();   // ticks of monotonicTicks per second
// An interval in clock ticks as "N us" below 0.1 s, "N ms" below 100 s, else
// "N seconds", grouped with commas. The text lives in the formatMessage ring.
const char* elapsedTimeString(uint64_t ticks);
