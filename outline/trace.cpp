// Not built yet.
#include "outline/trace.h"
#include "util/utility.h"
const char* convertBmpToSvg(const char*) { logError("outline/trace.cpp: not built yet"); }
