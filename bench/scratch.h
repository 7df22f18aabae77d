// A scratch folder for the benchmarks that write files.
#pragma once

#include <stdlib.h>

#include <filesystem>

// Runs in a fresh folder holding output/, removed afterwards.
struct ScratchFolder {
    std::filesystem::path saved = std::filesystem::current_path(), path;
    ScratchFolder() {
        char pattern[] = "/tmp/quorvant-bench-XXXXXX";
        path = mkdtemp(pattern);
        std::filesystem::create_directory(path / "output");
        std::filesystem::current_path(path);
    }
    ~ScratchFolder() {
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(path);
    }
};
