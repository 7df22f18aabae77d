// Pictures of the charge distribution, drawn with cairo: the density plot (SVG
// and PNG from one drawing routine) and the heat map; and the three files
// written beside the final frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <functional>
#include <vector>

#include "field/fieldmap.h"
#include "model/simulation.h"
#include "render/distribution.h"
#include "render/fieldlines.h"

// A further curve for the density plot, drawn over the charges' own: a density
// along one ring, for a model to compare with.
struct DensityCurve {
    int32_t ring;                 // the outline it belongs to
    std::string label;            // legend text
    std::vector<double> arc;      // px from the ring's vertex 0, increasing
    std::vector<double> density;  // charges per px, one per arc; may be negative
    bool shadeNegative = true;    // band its negative stretches: no positive charge can follow it there
};

constexpr int DENSITY_PLOT_WIDTH = 1200, DENSITY_PLOT_HEIGHT = 720;  // pixels (SVG: px units)

// Where the density plot puts its data: the plotting area in pixels and the
// ranges shown, [0, xMax] to the right and [yMin, yMax] upward. yMin is 0 unless
// a further curve goes negative.
struct PlotAxes {
    double left, top, right, bottom;
    double xMax, yMax;
    double yMin;
    // The legend's box, placed where it covers nothing drawn (densityPlotLayout);
    // no width: not placed.
    double legendLeft, legendTop, legendWidth, legendHeight;
};
// The ranges of the data alone, with the plotting area the plot starts from.
PlotAxes densityPlotAxes(const Distribution& distribution, const std::vector<DensityCurve>& extra);
// The axes the plot is drawn with: those of densityPlotAxes when the legend fits
// in a corner or along the top or bottom edge without covering a curve, a dot,
// a mean line or a corner mark; else with more room above the data (up to twice
// the range); else with the plotting area narrowed and the legend beside it.
PlotAxes densityPlotLayout(const Simulation& sim, const Distribution& distribution, const std::vector<DensityCurve>& extra);
// A further curve counts as negative only below this fraction of the largest
// |density| on the plot, times -1: the continuum of a cavity's outline is a
// numerical zero (some -1e-6 of the outer outline's density), not a pull.
constexpr double NEGATIVE_DENSITY_TOLERANCE = 1e-3;
double negativeDensityThreshold(const Distribution& distribution, const std::vector<DensityCurve>& extra);

// Where the heat map puts the frame and which densities span the colour bar:
// frame pixel (x, y) is drawn at (originX + x * scale, originY + y * scale).
struct HeatMapLayout {
    int width, height;       // of the picture
    double scale;            // the frame's long side becomes at least 800 px
    double originX, originY;
    double low, high;        // densities at the bottom and the top of the colour bar
};
HeatMapLayout heatMapLayout(const Simulation& sim, const Distribution& distribution);
// Where a density falls on the colour bar, 0 at `low` and 1 at `high`: on a
// logarithmic scale, since charge crowds at corners to many times its mean.
double heatMapPosition(const HeatMapLayout& layout, double density);
// The viridis colour map: t in [0, 1] (clamped) to red, green, blue in [0, 1].
void viridis(double t, double rgb[3]);

// Density against arc length, one curve per ring, with the mean, the sharp
// corners, the axes and a title (without `title`: the name, charges and cycles);
// `extra` curves drawn over them. Writes the SVG and then the PNG; returns
// nullptr or the message of the first failure.
const char* writeDensityPlot(const Simulation& sim, const Distribution& distribution,
                             const std::vector<DensityCurve>& extra, const char* svgPath, const char* pngPath,
                             const char* title = nullptr);
// As writeDensityPlot, the SVG, the PNG and `alongside` (another file's writer,
// or empty) drawn side by side on sim's pool, the bytes the same as one after
// another; returns nullptr or the first failure of alongside, SVG and PNG.
const char* writeDensityPlotAlongside(Simulation& sim, const Distribution& distribution,
                                      const std::vector<DensityCurve>& extra, const char* svgPath,
                                      const char* pngPath, const char* title,
                                      const std::function<const char*()>& alongside);
// Sets up the fonts the pictures' text takes on a thread of its own, for a run
// with other work before its first picture: fontconfig reads its whole
// configuration first, some milliseconds. The pictures wait for it.
void settleFontsAhead();

// The conductor with its outline coloured by the density of the nearest surface
// charge, and a colour bar. Returns nullptr or the message of the failure.
const char* writeHeatMap(const Simulation& sim, const Distribution& distribution, const char* path);

// ---- the field picture ----

// Nodes the field picture samples along the frame's long side (and 1 more).
constexpr int FIELD_PICTURE_NODES = 800;
// Frame pixels between the field picture's nodes.
double fieldPictureSpacing(const Simulation& sim);
// The heat map's frame layout, with low and high the |E| at the bottom and the
// top of the colour bar: the 0.5th and 99.5th percentiles at the coarse nodes
// outside the metal and outside every field-free cavity (a hole with no charge
// in it, drawn flat); both 0 where there is no field.
HeatMapLayout fieldPictureLayout(const Simulation& sim, const Distribution& distribution, const FieldGrid& grid);
// The plane coloured by |E| on a logarithmic scale, the equipotentials, the
// field lines `lines`, the conductor, its outline and the charges, with a colour
// bar; the SVG and then the PNG from one drawing routine. Returns nullptr or the
// message of the first failure.
const char* writeFieldPicture(Simulation& sim, const Distribution& distribution, const FieldLinePaths& lines,
                              const char* svgPath, const char* pngPath);

// Writes output/NAME.csv, output/NAME-density.svg, output/NAME-density.png,
// output/NAME-heat.png, output/NAME-field.svg and output/NAME-field.png (with
// the field lines `lines`), each complete or not at all; a file that can't be
// written ends the run through logError. With `prepare`, the curves `extra`
// are made by it, on one thread beside the pictures that do not need them,
// before the density plot's two files are drawn from them.
void writeDistributionFiles(Simulation& sim, const std::vector<DensityCurve>& extra = {},
                            const FieldLinePaths& lines = {}, const std::function<void()>& prepare = {});
