#pragma once
// The capture program's geometry as pure functions, in its own coordinates: points, origin at
// the bottom left, y upwards. Widgets convert at their boundary with FlipRect.
#include <QPointF>
#include <QRectF>
#include <array>

namespace SnapMark {
namespace Geometry {

// Handle codes 0-7: top-left, top-middle, top-right, middle-left, middle-right, bottom-left,
// bottom-middle, bottom-right.
enum HandleCode { kTL = 0, kTM, kTR, kML, kMR, kBL, kBM, kBR, kHandleCount };
constexpr double kHandleSize = 8;
constexpr double kToolBarWidth = 372;
constexpr double kToolBarHeight = 44;
constexpr double kToolBarGap = 4;

// The one flip between y-up and y-down rectangles in a space of height H (it is its own
// inverse): window-server to the program's coordinates with the main screen's height, and a
// widget's frame to Qt's with its parent's height. A point is a rectangle of height 0.
QRectF FlipRect(const QRectF& r, double H);
QPointF FlipPoint(const QPointF& p, double H);

// The frame origin of a handle whose centre goes to (x, y), worked in single precision.
QPointF HandleOrigin(float x, float y);
inline QPointF HandleCentre(const QPointF& origin) { return origin + QPointF(kHandleSize / 2, kHandleSize / 2); }

// The eight handle origins that put the handles on the rectangle.
std::array<QPointF, kHandleCount> PlaceHandles(const QRectF& r);

// One drag step of handle f to (x, y): moves the handle itself, the corners beside it and the
// middle handles, and returns the rectangle the corners span.
QRectF FollowHandle(std::array<QPointF, kHandleCount>& origins, int f, float x, float y);

// The rectangle spanned by two points, the bounds rounded to single precision first.
QRectF TMakeRect(const QPointF& start, const QPointF& current);

// The tool bar's origin for a selection r on a screen of frame F: right-aligned below r.
QPointF ToolBarOrigin(const QRectF& r, const QRectF& F);

// Where a dragged tool bar settles at release: back inside on the left and bottom only.
QPointF ToolBarReleaseOrigin(const QPointF& o);

}  // namespace Geometry
}  // namespace SnapMark
