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
// `name` (or into `svgName` when given): the image, thresholded to 1 bit as the
// tracer thresholds a BMP, is handed over as a new temporary file beside the
// SVG and removed again. Returns the SVG file name (valid until the next call),
// or nullptr when no SVG resulted. Ends the run on a bad PNG, a PNG without a
// dark pixel or a missing tracer.
const char* convertPngToSvg(const char* image, const char* name, const char* svgName = nullptr);

// What a drawing file is, by its bytes: a PNG by its signature, a BMP by its
// file header ("BM") and the size of its info header; its name plays no part.
enum class DrawingKind { missing, unreadable, png, bmp, other };
DrawingKind drawingKindOf(const char* path);
// The file a bmp= value names: the value itself when its file name has a '.',
// else the value with ".bmp" appended. Valid until the next call.
const char* drawingFileOf(const char* name);
// Ends the run unless `file` is a PNG or a BMP: "bmp file "F" not found",
// or "bmp file "F": not a PNG or BMP drawing".
void checkDrawing(const char* file);
// Traces the drawing `file`, PNG or BMP by its bytes, into `svgName`; the SVG's
// name, valid until the next call, or nullptr when no SVG resulted. The
// tracer runs with at most 768 MiB of address space; a drawing that needs more
// ends the run with one line, and so does a stop (SIGINT) while it runs.
const char* traceDrawing(const char* file, const char* svgName);
