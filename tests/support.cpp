// Shared test fixtures: temporary folders, generated bitmaps, running the binary.
#include "tests/support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <filesystem>

#include <cairo.h>
#include <gtest/gtest.h>
#include <png.h>

#include "outline/segment.h"

// Builds the drawings and polygon rings that tests feed in, runs the binary as a child process and
// reads back what it left. Starting and finishing a run are separate steps joined by the process
// id and by fixed capture file names in the working folder. A run must therefore be finished with
// the folder, and the joined or apart variant, it was started with, and two runs at once in one
// folder would share a capture file. The remaining helpers prepare and compare forces, text and
// pixels.
extern char** environ;

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quorvant-test-XXXXXX";
    path = mkdtemp(pattern);
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void writeBmp(const std::string& path, int width, int height, const std::function<bool(int, int)>& inside) {
    writeColourBmp(path, width, height, [&](int c, int r) {
        const uint8_t v = inside(c, r) ? 0 : 255;
        return std::array<uint8_t, 3>{v, v, v};
    });
}

void writeColourBmp(const std::string& path, int width, int height,
                    const std::function<std::array<uint8_t, 3>(int, int)>& rgb) {
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 gives
    // 16.
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t imageSize = uint32_t(rowBytes) * uint32_t(height);
    // 14 bytes of file header and 40 of info header come before the pixels. The zero fill also
    // supplies the row padding and each header field not set below.
    std::vector<unsigned char> file(54 + imageSize, 0);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = (unsigned char)(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, uint32_t(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    file[26] = 1;
    file[28] = 24;
    put32(34, imageSize);
    // Row 0 of the callback is the top of the picture, so with height 30 it lands in file row 29.
    for (int row = 0; row < height; ++row) {
        // BMP rows run bottom-up.
        unsigned char* line = &file[54 + size_t(height - 1 - row) * rowBytes];
        for (int col = 0; col < width; ++col) {
            const std::array<uint8_t, 3> c = rgb(col, row);
            line[col * 3] = c[2];  // blue, green, red
            line[col * 3 + 1] = c[1];
            line[col * 3 + 2] = c[0];
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// Every sample packed big-endian into whole-byte rows, as the file stores it.
void writePng(const std::string& path, const PngImage& image) {
    // Indexed by PNG colour type: grey 0, RGB 2, palette 3, grey with alpha 4, RGBA 6. Types 1 and
    // 5 do not exist.
    static const int channelsOf[7] = {1, 0, 3, 1, 2, 0, 4};
    const int channels = channelsOf[image.colour];
    // Rounded up to whole bytes: 3 grey pixels of 4 bits are 12 bits, so (12 + 7) / 8 gives 2
    // bytes.
    const size_t rowBytes = (size_t(image.width) * channels * image.depth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(size_t(image.height), std::vector<png_byte>(rowBytes, 0));
    for (int r = 0; r < image.height; ++r) {
        size_t bit = 0;
        for (int c = 0; c < image.width; ++c) {
            const std::array<uint16_t, 4> s = image.samples(c, r);
            for (int k = 0; k < channels; ++k, bit += size_t(image.depth)) {
                png_byte* at = &rows[size_t(r)][bit / 8];
                if (image.depth == 16) {
                    at[0] = png_byte(s[k] >> 8);
                    at[1] = png_byte(s[k]);
                } else {
                    // The first sample goes into the high bits: at depth 1, bit 10 of the row is
                    // shifted by 8 - 1 - 2 = 5 within byte 1. ORing relies on the zeroed rows and
                    // on samples that fit the depth; a larger value would spill into its
                    // neighbour.
                    at[0] |= png_byte(s[k] << (8 - image.depth - bit % 8));
                }
            }
        }
    }
    // These point into the rows' own storage, so rows must not be resized until the image is
    // written.
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());

    std::vector<png_color> palette;
    for (const auto& p : image.palette) palette.push_back({p[0], p[1], p[2]});

    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports a failure by jumping back here. The vectors are
    // built before this point so that the jump skips no destructor, and both branches go on to the
    // cleanup below.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng failed on " << path;
    } else {
        png_init_io(png, f);
        png_set_IHDR(png, info, uint32_t(image.width), uint32_t(image.height), image.depth, image.colour,
                     image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (!image.paletteAlpha.empty())
            png_set_tRNS(png, info, image.paletteAlpha.data(), int(image.paletteAlpha.size()), nullptr);
        // One value is a grey key, three are red, green and blue. The key has to be set before
        // png_write_info, which writes the chunks ahead of the pixels.
        if (!image.keyColour.empty()) {
            png_color_16 key{};
            key.gray = image.keyColour[0];
            if (image.keyColour.size() == 3) {
                key.red = image.keyColour[0];
                key.green = image.keyColour[1];
                key.blue = image.keyColour[2];
            }
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
        png_write_info(png, info);
        png_write_image(png, pointers.data());
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// Tests pixel centres, hence the 0.5. With width 60 and r 20, column 10 is 19.5 from the centre
// and inside, column 9 is 20.5 away and outside, so the middle rows are 40 pixels wide.
void writeDiscBmp(const std::string& path, int width, int height, double r) {
    const double cx = width / 2.0, cy = height / 2.0;
    writeBmp(path, width, height, [&](int c, int row) {
        const double dx = c + 0.5 - cx, dy = row + 0.5 - cy;
        return dx * dx + dy * dy <= r * r;
    });
}

namespace {

// Starts the binary with stdout into outPath and stderr into errPath (the same
// file when they are equal); its process id, or -1.
int spawnQuorvant(const std::vector<std::string>& args, const std::string& cwd, const std::string& outPath,
                  const std::string& errPath) {
    std::vector<std::string> all = {QUORVANT_BIN};
    all.insert(all.end(), args.begin(), args.end());
    // argv borrows the strings' buffers, so `all` must stay unchanged until the spawn; the list
    // has to end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child carries out the actions in the order they are added. The capture files are opened
    // before the change of folder, so a relative path to them is taken from the parent's folder.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Duplicating the descriptor gives both streams one file offset. Opening the file twice would
    // let stdout and stderr overwrite each other.
    if (errPath == outPath)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child runs in cwd: posix_spawn has no chdir action before glibc 2.29's
    // _np extension, which Debian 12 has.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    // posix_spawn returns its error number directly instead of setting errno.
    const int err = posix_spawn(&pid, QUORVANT_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? int(pid) : -1;
}

// Waits for the process and collects what it wrote.
RunResult collect(int pid, const std::string& outPath, const std::string& errPath) {
    RunResult result{-1, "", ""};
    // The check keeps a failed start's -1 away from waitpid, which would take it as any child.
    // Status stays -1 for a run that never started and also for one ended by a signal.
    if (pid > 0) {
        int raw = 0;
        waitpid(pid_t(pid), &raw, 0);
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    result.output = readFile(outPath);
    // Removed so that tests which list the folder afterwards see just what the run itself left.
    unlink(outPath.c_str());
    if (errPath != outPath) {
        result.errors = readFile(errPath);
        unlink(errPath.c_str());
    }
    return result;
}

}  // namespace

RunResult runQuorvant(const std::vector<std::string>& args, const std::string& cwd) {
    return finishQuorvant(startQuorvant(args, cwd), cwd);
}

RunResult runQuorvantApart(const std::vector<std::string>& args, const std::string& cwd) {
    const std::string out = cwd + "/.quorvant-output", err = cwd + "/.quorvant-errors";
    return collect(spawnQuorvant(args, cwd, out, err), out, err);
}

int startQuorvant(const std::vector<std::string>& args, const std::string& cwd) {
    const std::string out = cwd + "/.quorvant-output";
    return spawnQuorvant(args, cwd, out, out);
}

RunResult finishQuorvant(int pid, const std::string& cwd) {
    const std::string out = cwd + "/.quorvant-output";
    return collect(pid, out, out);
}

RunResult runDiscEndedEarly(const std::string& dir) {
    writeDiscBmp(dir + "/disc.bmp", 60, 60, 20);
    const int pid = startQuorvant(
        {"bmp=disc.bmp", "charges=60", "pngfilter=50", "constant=0.00001", "threads=1", "fieldlines=4"}, dir);
    // kill with -1 would signal every process the user may signal, so a failed start must return
    // here.
    if (pid < 0) return {-1, "", ""};
    // Polls every 10 ms, for 30 s of sleeping at most, until the restart file appears. SIGINT is
    // sent even if it never does, and finishQuorvant then blocks until the child ends.
    for (int i = 0; i < 3000 && !fileExists(dir + "/disc.rst"); ++i) usleep(10000);
    kill(pid, SIGINT);
    return finishQuorvant(pid, dir);
}

int startQuorvantApart(const std::vector<std::string>& args, const std::string& cwd) {
    return spawnQuorvant(args, cwd, cwd + "/.quorvant-output", cwd + "/.quorvant-errors");
}

RunResult finishQuorvantApart(int pid, const std::string& cwd) {
    return collect(pid, cwd + "/.quorvant-output", cwd + "/.quorvant-errors");
}

// A file that can't be opened reads as an empty string, just like an empty one, so callers can
// poll a file that isn't there yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Lists one level, hidden names included. Sorted because directory order is unspecified and tests
// compare whole lists.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void buildOutline(Simulation& sim, const std::vector<Vec2>& vertices) { buildRings(sim, {vertices}); }

void buildRings(Simulation& sim, const std::vector<std::vector<Vec2>>& rings) {
    // Each ring takes one record more than its vertices, for a closing copy of the first. A square
    // and a triangle need 5 + 4 = 9 records, and the triangle starts at index 5.
    size_t records = 0;
    for (const auto& ring : rings) records += ring.size() + 1;
    sim.segmentCount = int32_t(records);
    sim.segmentSpare = 0;
    sim.ringCount = int32_t(rings.size());
    sim.segments = static_cast<PolygonSegment*>(calloc(records, sizeof(PolygonSegment)));
    int32_t first = 0;
    for (size_t r = 0; r < rings.size(); ++r) {
        const int32_t n = int32_t(rings[r].size());
        // The bound is inclusive: at i == n the modulo wraps to vertex 0, which fills the closing
        // record.
        for (int32_t i = 0; i <= n; ++i) {
            PolygonSegment& s = sim.segments[first + i];
            s.index = first + i;
            s.ring = int32_t(r);
            s.x = rings[r][size_t(i % n)].x;
            s.y = rings[r][size_t(i % n)].y;
        }
        // The links go round the n real vertices and bypass the closing record, whose prev and
        // next stay 0 from calloc. For a triangle at 5, prev of 5 is 7 and next of 7 is 5.
        for (int32_t i = 0; i < n; ++i) {
            sim.segments[first + i].prev = first + (i == 0 ? n - 1 : i - 1);
            sim.segments[first + i].next = first + (i == n - 1 ? 0 : i + 1);
        }
        // A separate pass, since each update needs the next vertex's coordinates and the links set
        // above. A non-null result is an error message, and the test program stops on it.
        for (int32_t i = 0; i < n; ++i) {
            PolygonSegment& s = sim.segments[first + i];
            if (const char* message = updatePolygonSegment(s, sim.segments[s.next].x, sim.segments[s.next].y)) {
                fprintf(stderr, "buildRings: %s\n", message);
                abort();
            }
        }
        first += n + 1;
    }
}

void sendStdoutToStderr() {
    // Text still buffered must go to the old stdout before descriptor 1 is replaced; the old one
    // is not kept, so this can't be undone.
    fflush(stdout);
    dup2(2, 1);
}

// Charge i fills entries 2i (fx) and 2i + 1 (fy).
std::vector<double> forces(const Simulation& sim) {
    std::vector<double> out;
    for (int i = 0; i < sim.chargeCount; ++i) {
        out.push_back(sim.charges[i].fx);
        out.push_back(sim.charges[i].fy);
    }
    return out;
}

void poisonForces(Simulation& sim) {
    // This bit pattern is a NaN, so a force that is added to instead of overwritten stays NaN, and
    // one that is never written keeps the pattern.
    const double poison = std::bit_cast<double>(0x7ff4000000c0ffeeull);
    for (int i = 0; i < sim.chargeCount; ++i) sim.charges[i].fx = sim.charges[i].fy = poison;
}

// Compares bits, not values: 0.0 and -0.0 differ, while NaNs with the same bits match, which ==
// would deny. The empty check avoids handing memcmp a null pointer.
bool sameBytes(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::string withoutTimingLines(const std::string& output) {
    std::istringstream in(output);
    std::string kept;
    // getline drops the line end and each kept line gets one back, so a last line without one
    // gains it.
    for (std::string line; std::getline(in, line);)
        if (line.find("time:") == std::string::npos && line.find("force calculations/sec") == std::string::npos)
            kept += line + "\n";
    return kept;
}

PngPixels::PngPixels(const std::string& path) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        width = cairo_image_surface_get_width(s);
        height = cairo_image_surface_get_height(s);
        // The stride is in bytes and may exceed width * 4, so rows are stepped by it. Pixels are
        // stored row by row, (x, y) at y * width + x, with the top byte masked off to leave
        // 0xRRGGBB.
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF);
    }
    cairo_surface_destroy(s);
}
