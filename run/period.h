// The checkpoint period: its default and its upper limit.
#pragma once

#include <cstdint>

// The checkpoint period when none is given: 1e9 / charges^2 cycles, at least 1
// (also for 0 charges, a restart that takes its period from the file).
uint32_t defaultPngFilter(uint32_t charges);
// The longest checkpoint period a run of `charges` charges may have, so that a
// key or Ctrl+C is answered within a bounded time: about 1e11 pair terms of
// force (a cycle counted as at least 1000), or the default period if longer.
uint32_t maxPngFilter(uint32_t charges);
