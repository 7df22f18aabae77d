// Runs the external tracer (potrace) on the conductor bitmap.
#pragma once

// Traces `name` (".bmp" appended when its file name has no '.') into an SVG file
// and returns that file's name (valid until the next call), or nullptr when no
// SVG resulted. Ends the run when the bitmap or the tracer is missing.
const char* convertBmpToSvg(const char* name);
