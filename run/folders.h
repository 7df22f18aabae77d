// The run's output folders.
#pragma once

// Creates "output", NAME and NAME/png, and the folders under output/ that the
// final frame output/NAME.png needs when NAME has folders in it. Folders that
// exist already are fine; failures show later, when a file is written there.
void makeOutputFolders(const char* name);
// The same for a run that writes no frames: "output" and the folders under it.
void makeResultFolders(const char* name);
// nullptr, or the refusal of a run whose files would replace its PNG drawing:
// NAME.svg, NAME.rst and their temporary names beside it, any frame in
// NAME/png, and any output/NAME.* or output/NAME-* result. Links are followed,
// so a drawing reached through one is protected as well.
const char* refuseWritingOverDrawing(const char* drawing, const char* name);
