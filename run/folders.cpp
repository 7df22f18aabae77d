// The run's output folders.
#include "run/folders.h"

#include "util/files.h"

void makeOutputFolders(const char* name) {
    char path[PATH_BUFFER_SIZE];
    makeResultFolders(name);
    makeDirectory(name);
    formatPath(path, "%s/png", name);
    makeDirectory(path);
}

void makeResultFolders(const char* name) {
    char path[PATH_BUFFER_SIZE];
    makeDirectory("output");
    // output/shapes/disc.png needs output/shapes: make every parent in turn.
    formatPath(path, "output/%s", name);
    for (char* p = path + 7; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        makeDirectory(path);
        *p = '/';
    }
}
