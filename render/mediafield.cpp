// The field picture of a capacitance run with dielectrics.
#include "render/mediafield.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "field/fastsum.h"
#include "render/plot.h"
#include "util/fatal.h"
#include "util/files.h"

namespace {

// Of the summed |charge|: the potential's contours and the field's colours move
// by far less than a pixel.
constexpr double MEDIA_FIELD_TOLERANCE = 1e-8;

// The closure cairo hands back to toFile with every block. err keeps the errno of the first failed
// write and stays 0 until then.
struct Target {
    FILE* file;
    int err;
};

// cairo's own status would only say that a write failed, so the system's reason is stored in the
// Target for the message. A short write that leaves errno at 0 counts as EIO.
cairo_status_t toFile(void* closure, const unsigned char* data, unsigned int length) {
    auto* t = static_cast<Target*>(closure);
    if (fwrite(data, 1, length, t->file) == length) return CAIRO_STATUS_SUCCESS;
    if (t->err == 0) t->err = errno ? errno : EIO;
    return CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

// Works in passes over one W x H grid: classify pixels, sum the field at those outside metal, find
// the scales, paint, write. The scales need all the pixels, so painting can't start earlier. Each
// return once the image exists must destroy it.
const char* writeMediaFieldPicture(const MediaImage& media, const DielectricCapacitance& s, const char* path,
                                   const Parallel& parallel) {
    const int side = std::max(media.width, media.height);
    // A 1200 x 800 drawing gives step 2 and a 600 x 400 picture; a 300 x 200 one gives step 0.5
    // and the same size. The floor of 1 keeps a very thin drawing from losing a side.
    const double step = double(side) / MEDIA_FIELD_SIDE;  // drawing px per picture px
    const int W = std::max(1, int(media.width / step)), H = std::max(1, int(media.height / step));
    const size_t N = size_t(W) * size_t(H);
    std::vector<double> potential(N, 0.0), field(N, 0.0);
    std::vector<int16_t> medium(N, 0);
    std::vector<Vec2> targets;
    std::vector<size_t> pixelOf;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const Vec2 p{(c + 0.5) * step, (double(r) + 0.5) * step};
            const int mx = std::min(media.width - 1, int(p.x)), my = std::min(media.height - 1, int(p.y));
            const size_t i = size_t(r) * size_t(W) + size_t(c);
            medium[i] = media.medium[size_t(my) * size_t(media.width) + size_t(mx)];
            // A negative medium is metal. The two lists grow together, so result t of the sums
            // belongs to pixel pixelOf[t]; metal pixels keep potential and field 0.
            if (medium[i] >= 0) targets.push_back(p), pixelOf.push_back(i);
        }
    // The total charge's potential and field at every pixel outside the metal,
    // by the fast sums: the elements are its sources, each of its own density.
    if (!targets.empty()) {
        // Element e's ends must stay at index e, as s.total supplies the densities in that order.
        std::vector<Vec2> starts(s.fine.size()), ends(s.fine.size());
        for (size_t e = 0; e < s.fine.size(); ++e) starts[e] = s.fine[e].a, ends[e] = s.fine[e].b;
        FastSumOptions options;
        options.tolerance = MEDIA_FIELD_TOLERANCE;
        try {
            const FastSum sums(std::move(starts), std::move(ends), targets, options, parallel);
            std::vector<double> phi(targets.size()), ex(targets.size()), ey(targets.size());
            sums.potentialAndField(s.total.data(), phi.data(), ex.data(), ey.data(), parallel);
            for (size_t t = 0; t < targets.size(); ++t)
                potential[pixelOf[t]] = phi[t], field[pixelOf[t]] = std::hypot(ex[t], ey[t]);
        } catch (const std::bad_alloc&) {
            return formatMessage("write %s: out of memory for the field", path);
        }
    }
    std::vector<double> strengths, levels;
    double vMin = INFINITY, vMax = -INFINITY;
    for (size_t i = 0; i < N; ++i)
        if (medium[i] >= 0) {
            // Zero strengths are left out because the colour scale takes logarithms.
            if (field[i] > 0) strengths.push_back(field[i]);
            vMin = std::min(vMin, potential[i]), vMax = std::max(vMax, potential[i]);
        }
    std::sort(strengths.begin(), strengths.end());
    // Of 1000 strengths these are the sorted entries 10 and 989; with fewer than 100 they are the
    // smallest and the largest.
    const double lo = strengths.empty() ? 1 : strengths[strengths.size() / 100];
    const double hi = strengths.empty() ? 1 : strengths[strengths.size() - 1 - strengths.size() / 100];
    double maxLog = 0;
    for (const double e : media.permittivity) maxLog = std::max(maxLog, std::log(e));
    // Ten lines separate eleven bands: a range from 0 to 1.1 gives steps of 0.1, and potential
    // 0.25 falls in band 2. With no pixel outside metal vMax stays below vMin, and the step is 0.
    const double levelStep = vMax > vMin ? (vMax - vMin) / (MEDIA_EQUIPOTENTIALS + 1) : 0;
    auto level = [&](size_t i) { return levelStep > 0 ? int(std::floor((potential[i] - vMin) / levelStep)) : 0; };

    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return formatMessage("cairo: out of memory for a %d x %d picture", W, H);
    }
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const size_t i = size_t(r) * size_t(W) + size_t(c);
            double rgb[3] = {0.24, 0.24, 0.24};
            const int m = medium[i];
            if (m >= 0) {
                // With lo 0.01 and hi 1, a field of 0.1 gives 0.5. Values beyond the percentiles
                // are clamped by viridis.
                const double t = hi > lo && field[i] > 0 ? std::log(field[i] / lo) / std::log(hi / lo) : 0;
                viridis(t, rgb);
                // Permittivity 2 where the largest is 4 gives 0.45 * 0.5 = 0.225, so a channel of
                // 0.2 becomes 0.38.
                const double tint = maxLog > 0 ? 0.45 * std::log(media.permittivity[size_t(m)]) / maxLog : 0;
                for (double& x : rgb) x = x * (1 - tint) + tint;
                // Metal neighbours are excluded: their potential is a placeholder 0 and would draw
                // false contours along the conductors.
                const bool right = c + 1 < W && medium[i + 1] >= 0, down = r + 1 < H && medium[i + size_t(W)] >= 0;
                if ((right && level(i + 1) != level(i)) || (down && level(i + size_t(W)) != level(i)))
                    rgb[0] = rgb[1] = rgb[2] = 1;
            }
            // Tested for metal pixels too, and after the contours, so black wins where both meet.
            const bool edge = (c + 1 < W && medium[i + 1] != m) || (r + 1 < H && medium[i + size_t(W)] != m);
            if (edge) rgb[0] = rgb[1] = rgb[2] = 0;
            uint32_t* px = reinterpret_cast<uint32_t*>(data + size_t(r) * size_t(stride)) + c;
            *px = uint32_t(std::lround(rgb[0] * 255)) << 16 | uint32_t(std::lround(rgb[1] * 255)) << 8 |
                  uint32_t(std::lround(rgb[2] * 255));
        }
    cairo_surface_mark_dirty(image);
    char partPath[PATH_BUFFER_SIZE];
    FILE* file = openPartFile(path, partPath);
    if (!file) {
        cairo_surface_destroy(image);
        return formatMessage("File %s could not be opened for writing", path);
    }
    Target t{file, 0};
    cairo_status_t status = cairo_surface_write_to_png_stream(image, toFile, &t);
    cairo_surface_destroy(image);
    // The stored errno is preferred to cairo's generic text.
    const char* failure = status == CAIRO_STATUS_SUCCESS && t.err == 0
                              ? nullptr
                              : formatMessage("write %s: %s", path,
                                              t.err ? systemErrorText(uint32_t(t.err)) : cairo_status_to_string(status));
    return commitPartFile(file, partPath, path, failure);
}
