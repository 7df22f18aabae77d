// The run's output folders.
#pragma once

// Creates "output", NAME and NAME/png, and the folders under output/ that the
// final frame output/NAME.png needs when NAME has folders in it. Folders that
// exist already are fine; failures show later, when a file is written there.
void makeOutputFolders(const char* name);
// The same for a run that writes no frames: "output" and the folders under it.
void makeResultFolders(const char* name);
