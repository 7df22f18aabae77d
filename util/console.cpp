// The keyboard as the cycle loop sees it, and the clock.
#include "util/console.h"

#include "platform/platform.h"
#include "util/fatal.h"
#include "util/text.h"

// Passes keyboard, stop and clock calls straight to the platform layer, turning its key and cursor
// answers into 0 or 1. Two functions add logic of their own: one drains the pending keys in search
// of Ctrl+C, the other words a tick count in a fitting unit.
int ownsFreshConsole() { return platformCursorAtHome() ? 1 : 0; }

void takeCtrlCAsKey() { platformCtrlCAsKey(); }

void takeStopSignalAsKey() { platformStopSignalAsKey(); }

int keyPending() { return platformKeyPending() ? 1 : 0; }

int readKey() { return platformReadKey(); }

int ctrlCPressed() {
    if (!keyPending()) return 0;
    int sawCtrlC = 0;
    while (keyPending()) {
        const int key = readKey();
        if (key < 0) break;
        if ((key & 0xff) == 3) {
            sawCtrlC = 1;
            break;
        }
    }
    // Keys queued behind the Ctrl+C are dropped too, so the next call doesn't meet them; a
    // negative key ends the loop even if input still reads as pending.
    while (keyPending() && readKey() >= 0) {
    }
    return sawCtrlC;
}

void catchStops() { platformCatchStops(); }

bool stopRequested() { return platformStopRequested(); }

void stopAsKeyOnly(bool only) { platformStopAsKeyOnly(only); }

void giveTerminalBack() { platformRestoreTerminal(); }

int64_t monotonicTicks() { return platformClockTicks(); }

int64_t ticksPerSecond() { return platformClockFrequency(); }

const char* elapsedTimeString(uint64_t ticks) {
    const uint64_t frequency = uint64_t(ticksPerSecond());
    // 128-bit products: a nanosecond clock overflows ticks * 1e6 in 64 bits
    // after five hours, and runs last longer than that.
    const unsigned __int128 wide = ticks;
    const uint64_t us = uint64_t(wide * 1000000u / frequency);
    if (us <= 99999) return formatMessage("%s us", groupNumber(us));
    // Divisions cut, not round: 2,500,900,000 nanosecond ticks are 2,500,900 us and print as
    // "2,500 ms".
    if (us <= 99999999) return formatMessage("%s ms", groupNumber(uint64_t(wide * 1000u / frequency)));
    return formatMessage("%s seconds", groupNumber(ticks / frequency));
}
