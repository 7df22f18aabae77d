// Not built yet.
#include "render/fieldlines.h"
#include "util/utility.h"
void drawFieldLines(Simulation&, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*) { logError("render/fieldlines.cpp: not built yet"); }
