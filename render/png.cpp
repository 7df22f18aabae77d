// Not built yet.
#include "render/png.h"
#include "util/utility.h"
void writePngFile(Simulation&, int) { logError("render/png.cpp: not built yet"); }
void write_png_file(Simulation&, int, const char*, ...) { logError("render/png.cpp: not built yet"); }
void bgLine(uint8_t*, int, int, double, double, double, double, const uint8_t*, const uint8_t*) { logError("render/png.cpp: not built yet"); }
