// Derived geometry of one outline segment: direction, length, bounds, exits, normal.
#include "outline/segment.h"

#include <cmath>

#include "util/fatal.h"

const char* updatePolygonSegment(PolygonSegment& segment, double nextX, double nextY) {
    PolygonSegment& s = segment;
    s.minX = std::fmin(s.x, nextX);
    s.maxX = std::fmax(s.x, nextX);
    s.minY = std::fmin(s.y, nextY);
    s.maxY = std::fmax(s.y, nextY);

    // A charge sliding past the bound where this vertex lies reaches the
    // previous vertex; past the other bound, the next one. When both ends share
    // a coordinate both exits say prev, but that axis is never the test axis.
    s.exitMinX = s.x == s.minX ? s.prev : s.next;
    s.exitMaxX = s.x == s.maxX ? s.prev : s.next;
    s.exitMinY = s.y == s.minY ? s.prev : s.next;
    s.exitMaxY = s.y == s.maxY ? s.prev : s.next;

    const double ddx = nextX - s.x, ddy = nextY - s.y;
    s.length = std::hypot(ddx, ddy);
    if (s.length == 0) return formatMessage("vertex duplicated at %.f,%.f", nextX, nextY);
    s.occupant = nullptr;
    s.dx = ddx / s.length;
    s.dy = ddy / s.length;
    if (std::fabs(ddx) >= std::fabs(ddy)) s.xtest = 1;
    // The ring runs counterclockwise on the image (y down), so the direction
    // turned by (dy, -dx) points into the conductor.
    s.normal = {s.dy, -s.dx};
    return nullptr;
}
