// Runs the external tracer (potrace) on the conductor bitmap.
#pragma once

// Traces `name` (".bmp" appended when its file name has no '.') into an SVG file
// and returns that file's name (valid until the next call), or nullptr when no
// SVG resulted. Ends the run when the bitmap or the tracer is missing.
const char* convertBmpToSvg(const char* name);

// The PNG file that `name` names as the drawing, or nullptr when it names none
// (a BMP, say): `name` itself when its file name has a '.', else name.bmp. A PNG
// is known by its signature, whatever its name. Valid until the next call.
const char* findPngDrawing(const char* name);
// Traces the PNG drawing `image` into NAME.svg, NAME being the run's base name
// `name`: the image, thresholded to 1 bit as the tracer thresholds a BMP, is
// handed over as a new temporary file beside NAME.svg and removed again.
// Returns the SVG file name (valid until the next call), or nullptr when no SVG
// resulted. Ends the run on a bad PNG or a missing tracer.
const char* convertPngToSvg(const char* image, const char* name);
