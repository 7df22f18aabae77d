// The run's output folders.
#pragma once

// What a run writes: frames, the restart file and every result (a run that
// relaxes), the continuum files (solve) or the capacitance files, with the
// field picture when the drawing has dielectrics (mediaCapacitance).
enum class RunFiles { frames, solve, capacitance, mediaCapacitance };
// Ends the run with one line unless every folder the run will write into is
// one it may create files in or can be made (its nearest existing parent is
// such a folder), and no file it will write is in the way as a folder: NAME's
// own folder (NAME.svg, NAME.rst), output/ and the folders of the result name
// under it, NAME/ and NAME/png/. Nothing is created.
void checkRunFolders(const char* name, RunFiles files);
// Creates "output", NAME and NAME/png, and the folders under output/ that the
// final frame output/R.png needs when the result name R (resultName) has
// folders in it. Folders that exist already are fine; those made are removed
// again should the run end before its first cycle (keepStartFiles).
void makeOutputFolders(const char* name);
// The same for a run that writes no frames: "output" and the folders under it.
void makeResultFolders(const char* name);
// nullptr, or the refusal of a run whose files would replace its PNG drawing:
// NAME.svg, NAME.rst and their temporary names beside it, any frame in
// NAME/png, and any output/NAME.* or output/NAME-* result. Links are followed,
// so a drawing reached through one is protected as well.
const char* refuseWritingOverDrawing(const char* drawing, const char* name);
