// The relaxation as an animated GIF (animate): the charges recorded as the run
// goes, drawn and encoded once it ends, with the final frame's field lines last.
#include "render/animation.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "util/fatal.h"
#include "util/files.h"

namespace {

// Keeps the charges as they stand when `step` is on the stride; a full record
// drops every second frame first (the first frame stays) and doubles the stride.
void recordStep(Animation& a, const Simulation& sim) {
    // The counter advances on every call, recorded or not, so with stride 4 only steps 0, 4, 8 and
    // so on get past the next test.
    const uint64_t step = a.step++;
    if (step % a.stride != 0) return;
    if (a.frames.size() >= a.limit) {
        size_t kept = 0;
        for (size_t i = 0; i < a.frames.size(); i += 2) a.frames[kept++] = std::move(a.frames[i]);
        a.frames.resize(kept);
        a.stride *= 2;
        // The doubled stride may no longer include this step. With a limit of 3, step 3 finds a
        // full record, the stride goes from 1 to 2, and step 3 is skipped; with a limit of 4, step
        // 4 still fits and is kept.
        if (step % a.stride != 0) return;
    }
    AnimationFrame frame;
    frame.cycle = sim.cycles;
    frame.xy.resize(size_t(sim.chargeCount) * 2);
    for (int i = 0; i < sim.chargeCount; ++i) {
        frame.xy[size_t(i) * 2] = sim.charges[i].x;
        frame.xy[size_t(i) * 2 + 1] = sim.charges[i].y;
    }
    a.frames.push_back(std::move(frame));
}

// ---- encoding ----

int writeToFile(GifFileType* gif, const GifByteType* data, int length) {
    // giflib compares the returned count with the length it asked for, so a short write surfaces
    // as its write error.
    return int(fwrite(data, 1, size_t(length), static_cast<FILE*>(gif->UserData)));
}

// The state carried from frame to frame. `index` and `palette` number the colours alike, and an
// empty `previous` marks that no frame has been written yet.
struct Encoder {
    GifFileType* gif;
    std::unordered_map<uint32_t, GifPixelType> index;  // palette index of each colour
    std::vector<uint32_t> palette;
    // One past the last palette colour, so no drawn colour shares it.
    GifPixelType transparent;
    std::vector<uint8_t> previous;  // the picture shown so far, RGB
    std::vector<GifPixelType> row;
    int width, height;
};

// The palette index of a colour; one outside the palette (none is drawn) takes
// the nearest entry.
GifPixelType indexOf(Encoder& e, uint32_t colour) {
    const auto found = e.index.find(colour);
    if (found != e.index.end()) return found->second;
    // Distance is the sum of the squared channel differences; on a tie the lower index wins.
    size_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < e.palette.size(); ++i) {
        int64_t d = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int64_t c = int64_t(colour >> shift & 255) - int64_t(e.palette[i] >> shift & 255);
            d += c * c;
        }
        if (d < bestDistance) bestDistance = d, best = i;
    }
    // Remembers the answer, so the palette is searched once for each such colour. The palette
    // itself must not grow here, as the header already holds it.
    e.index.emplace(colour, GifPixelType(best));
    return GifPixelType(best);
}

// Writes one picture as its difference from the one before: only the changed rectangle is sent,
// with unchanged pixels inside it transparent. The image must have the encoder's width and height.
bool putFrame(Encoder& e, const FrameImage& image, int delay) {
    const size_t w = size_t(e.width);
    const bool first = e.previous.empty();
    // The rectangle that changed; the first frame is whole.
    int left = 0, top = 0, right = e.width - 1, bottom = e.height - 1;
    if (!first) {
        // Starts with an inside-out rectangle, which the first differing row pulls into shape; a
        // `right` still at -1 means that no row differed.
        left = e.width, top = e.height, right = -1, bottom = -1;
        for (int r = 0; r < e.height; ++r) {
            const uint8_t* now = &image.rgb[size_t(r) * w * 3];
            const uint8_t* was = &e.previous[size_t(r) * w * 3];
            if (memcmp(now, was, w * 3) == 0) continue;
            // The rows are known to differ, so both scans meet a differing pixel before they leave
            // the row.
            int c0 = 0, c1 = e.width - 1;
            while (memcmp(now + size_t(c0) * 3, was + size_t(c0) * 3, 3) == 0) ++c0;
            while (memcmp(now + size_t(c1) * 3, was + size_t(c1) * 3, 3) == 0) --c1;
            left = std::min(left, c0), right = std::max(right, c1);
            top = std::min(top, r), bottom = r;
        }
        if (right < 0) left = top = right = bottom = 0;  // nothing changed: one transparent pixel
    }
    GraphicsControlBlock gcb{};
    // The old picture must stay on the screen, since transparent pixels and the area outside the
    // rectangle rely on it.
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    // GIF counts the delay in hundredths of a second.
    gcb.DelayTime = delay;
    gcb.TransparentColor = first ? NO_TRANSPARENT_COLOR : int(e.transparent);
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    // A graphics control block applies to the image that follows it, so it goes before the
    // descriptor.
    if (EGifPutExtension(e.gif, GRAPHICS_EXT_FUNC_CODE, int(length), extension) == GIF_ERROR) return false;
    if (EGifPutImageDesc(e.gif, left, top, right - left + 1, bottom - top + 1, false, nullptr) == GIF_ERROR)
        return false;
    e.row.resize(size_t(right - left + 1));
    // Neighbouring pixels often share a colour, so the map is asked only when the colour changes.
    uint32_t lastColour = UINT32_MAX;
    GifPixelType lastIndex = 0;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            const size_t at = (size_t(r) * w + size_t(c)) * 3;
            if (!first && memcmp(&image.rgb[at], &e.previous[at], 3) == 0) {
                e.row[size_t(c - left)] = e.transparent;
                continue;
            }
            const uint32_t colour = packColour(&image.rgb[at]);
            if (colour != lastColour) lastColour = colour, lastIndex = indexOf(e, colour);
            e.row[size_t(c - left)] = lastIndex;
        }
        if (EGifPutLine(e.gif, e.row.data(), right - left + 1) == GIF_ERROR) return false;
    }
    // Copied only after all rows are compared and written, as the base for the next frame.
    e.previous = image.rgb;
    return true;
}

// The header: the screen, the palette, and the loop (the NETSCAPE2.0 block).
bool putHeader(Encoder& e) {
    // A colour table's size is a power of two and needs room for the transparent index: 5 colours
    // need 6 entries, so 3 bits and a table of 8.
    int bits = 1;
    while ((size_t(1) << bits) < e.palette.size() + 1) ++bits;
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    if (!map) return false;
    for (size_t i = 0; i < e.palette.size(); ++i)
        map->Colors[i] = {GifByteType(e.palette[i] >> 16), GifByteType(e.palette[i] >> 8), GifByteType(e.palette[i])};
    // Extensions need GIF89a, and the version is written with the screen descriptor, so it is set
    // first.
    EGifSetGifVersion(e.gif, true);
    const bool done = EGifPutScreenDesc(e.gif, e.width, e.height, 8, 0, map) != GIF_ERROR;
    // giflib keeps its own copy of the map, so this one is freed whether or not the descriptor was
    // written.
    GifFreeMapObject(map);
    static const GifByteType loop[3] = {1, 0, 0};  // sub-block 1: loop count 0, for ever
    return done && EGifPutExtensionLeader(e.gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
           EGifPutExtensionBlock(e.gif, 11, "NETSCAPE2.0") != GIF_ERROR &&
           EGifPutExtensionBlock(e.gif, 3, loop) != GIF_ERROR && EGifPutExtensionTrailer(e.gif) != GIF_ERROR;
}

}  // namespace

void startAnimation(Animation& a, const Simulation& sim) {
    const int64_t scale = frameScale(sim);
    if (int64_t(sim.xdim) * scale > GIF_MAX_SIDE || int64_t(sim.ydim) * scale > GIF_MAX_SIDE)
        logError("animate: a GIF is at most %lld pixels wide and high, and the frames are %lld x %lld",
                 static_cast<long long>(GIF_MAX_SIDE), static_cast<long long>(sim.xdim * scale),
                 static_cast<long long>(sim.ydim * scale));
    a = Animation{};
    a.fast = sim.relax == RELAX_FAST;
    a.startCycle = sim.cycles;
    a.stride = 1;
    a.nextCycle = 1;
    // Counts 16 bytes for a charge's two coordinates; no charges count as one, which keeps the
    // division below from dividing by zero.
    const uint64_t frameBytes = 16 * uint64_t(sim.chargeCount > 0 ? sim.chargeCount : 1);
    // At least one frame is kept, and one place below the maximum is left for the final picture
    // that writeAnimation adds.
    a.limit = size_t(std::clamp<uint64_t>(ANIMATION_MEMORY / frameBytes, 1, ANIMATION_MAX_FRAMES - 1));
    // Step 0 is the state before any further cycle.
    recordStep(a, sim);
}

void recordCheckpoint(Animation& a, const Simulation& sim) { recordStep(a, sim); }

// Offers each cycle at first, then ever sparser ones, on top of the thinning in recordStep. The
// cycle count must not fall below the start, as the difference is unsigned.
void recordCycle(Animation& a, const Simulation& sim) {
    const uint64_t r = sim.cycles - a.startCycle;
    if (r < a.nextCycle) return;
    // Past the threshold the gap grows with the run: at ten times ANIMATION_EVERY_CYCLE the next
    // offer comes 10 cycles later.
    a.nextCycle = r < ANIMATION_EVERY_CYCLE ? r + 1 : r + r / ANIMATION_EVERY_CYCLE;
    recordStep(a, sim);
}

size_t writeAnimation(const Simulation& sim, const Animation& a, const FrameImage& last, const char* path) {
    char partPath[PATH_BUFFER_SIZE];
    FILE* file = openPartFile(path, partPath);
    if (!file) logError("File %s could not be opened for writing", path);

    Encoder e{};
    e.width = last.width;
    e.height = last.height;
    // A repeated colour fails to insert and adds no entry, so indices stay equal to palette
    // positions.
    for (uint32_t colour : frameColours(sim))
        if (e.index.emplace(colour, GifPixelType(e.palette.size())).second) e.palette.push_back(colour);
    e.transparent = GifPixelType(e.palette.size());

    int error = 0;
    // Cleared so that an errno left by an earlier call is not reported as the reason for a failed
    // write.
    errno = 0;
    e.gif = EGifOpen(file, writeToFile, &error);
    bool done = e.gif && putHeader(e);
    FrameImage image;
    for (size_t i = 0; done && i < a.frames.size(); ++i) {
        startFrame(sim, image);
        drawOutlineAndCharges(sim, image, a.frames[i].xy.data());
        labelFrame(sim, image, a.frames[i].cycle);
        done = putFrame(e, image, ANIMATION_FRAME_DELAY);
    }
    done = done && putFrame(e, last, ANIMATION_END_PAUSE);
    if (e.gif) {
        // Read before the close, which frees `gif`.
        if (!done) error = e.gif->Error;
        int closeError = 0;
        // Closing also writes the trailer, so it can fail by itself; its error counts only if
        // nothing failed earlier. The FILE stays open for commitPartFile.
        if (EGifCloseFile(e.gif, &closeError) == GIF_ERROR && done) {
            done = false;
            error = closeError;
        }
    }
    const char* failure = nullptr;
    if (!done) {
        // A failed write has errno's reason; giflib's own names only the step.
        failure = error == E_GIF_ERR_WRITE_FAILED && errno != 0
                      ? formatMessage("write %s: %s", path, strerror(errno))
                      : formatMessage("write %s: %s", path, GifErrorString(error));
    }
    // Reached after success and failure alike; the returned text decides whether an error is
    // logged.
    failure = commitPartFile(file, partPath, path, failure);
    if (failure) logError("%s", failure);
    return a.frames.size() + 1;
}
