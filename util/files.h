// Files and paths: whole-file reads, folders, the path buffer and extension rules.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// The whole file followed by a NUL, from malloc (release with free), or nullptr for
// a missing, empty or unreadable file. `length`, when given, receives the size.
char* readBinaryFile(const char* path, size_t* length);
bool pathExists(const char* path);     // true when the path exists (a directory counts)
bool makeDirectory(const char* path);  // true when the directory was created
// A file or folder made before the first cycle: an error or a stop until
// keepStartFiles removes it again (a folder only when empty), so that a
// refused run leaves nothing behind.
void removeUnlessKept(const char* path, bool folder);
// The run has started for good: what it made so far stays.
void keepStartFiles();
// A part file being written, removed should the process end before
// untrackPartFile (a fatal signal, an error).
void trackPartFile(const char* path);
void untrackPartFile(const char* path);
// makeDirectory, the folder made removed unless kept.
bool makeStartFolder(const char* path);

// The name a run's results take under output/: NAME itself (shapes/disc gives
// output/shapes/disc.png), or only its file name when NAME is absolute or has
// a ".." folder in it, so that no result lands outside output/
// (../draw/tri gives output/tri.png, /tmp/tri output/tri.png).
const char* resultName(const char* name);
// The last component of a path: what follows its last '/'.
const char* lastPathComponent(const char* path);
// The first '.' of the last path component, or nullptr: the extension rules of
// the program look at the file name only, never at folder names.
const char* extensionDot(const char* path);
// The first occurrence of `ext` (".bmp", say, case-sensitive) in the last path
// component, or nullptr.
const char* findExtension(const char* path, const char* ext);

// Size of every path buffer: a path is held whole up to the system's PATH_MAX.
constexpr size_t PATH_BUFFER_SIZE = 4096;
// Formats a path into out[PATH_BUFFER_SIZE]; a path that does not fit ends the
// run with "path too long: ..." instead of being cut to another file's name.
[[gnu::format(printf, 2, 3)]] void formatPath(char* out, const char* format, ...);
// formatPath for a caller that takes the format and its arguments itself.
[[gnu::format(printf, 2, 0)]] void vformatPath(char* out, const char* format, va_list args);
// Copies a path into out[PATH_BUFFER_SIZE] the same way.
void copyPath(char* out, const char* path);

// Opens for writing, as partPath[PATH_BUFFER_SIZE], the file that will replace
// `path` once complete: PATH.tmp, or where that name is too long while `path` is
// not, `path` with its last four characters (".png") turned into ".tmp".
// Returns nullptr when neither can be opened.
FILE* openPartFile(const char* path, char* partPath);
// Closes a file from openPartFile and renames it over `path`. `failure` is a
// writer's own message or nullptr; with it, or when flushing, closing or
// renaming fails, the part file is removed and the message returned
// ("write PATH: ...", "rename PATH: ..."). nullptr once `path` is complete.
const char* commitPartFile(FILE* file, const char* partPath, const char* path, const char* failure);
