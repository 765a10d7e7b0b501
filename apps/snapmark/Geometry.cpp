/*
 * Computes selection rectangles, the places of their eight resize handles and the tool bar's
 * position, keeping no state of its own. PlaceHandles turns a rectangle into handle origins;
 * FollowHandle changes that same array in place and returns the rectangle its corners now span, so
 * the caller's array carries a drag from step to step. Handles are stored by their lower-left
 * origin but reckoned by their centre.
 */
#include "apps/snapmark/Geometry.h"

#include <algorithm>
#include <cmath>

namespace SnapMark {
namespace Geometry {

// The far edge becomes the origin, hence the height term: with H 100, y 10 and height 20 give 70,
// and 70 gives 10 again.
QRectF FlipRect(const QRectF& r, double H) { return QRectF(r.x(), H - r.y() - r.height(), r.width(), r.height()); }

QPointF FlipPoint(const QPointF& p, double H) { return QPointF(p.x(), H - p.y()); }

QPointF HandleOrigin(float x, float y) {
  const float half = static_cast<float>(kHandleSize / 2);
  return QPointF(static_cast<double>(x - half), static_cast<double>(y - half));
}

std::array<QPointF, kHandleCount> PlaceHandles(const QRectF& r) {
  const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
  // Listed in HandleCode order, since the index is the code; y points up, so y + h is the top
  // edge.
  const QPointF centres[kHandleCount] = {{x, y + h},         {x + w / 2, y + h}, {x + w, y + h}, {x, y + h / 2},
                                         {x + w, y + h / 2}, {x, y},             {x + w / 2, y}, {x + w, y}};
  std::array<QPointF, kHandleCount> out;
  for (int i = 0; i < kHandleCount; ++i)
    out[i] = HandleOrigin(static_cast<float>(centres[i].x()), static_cast<float>(centres[i].y()));
  return out;
}

QRectF FollowHandle(std::array<QPointF, kHandleCount>& o, int f, float x, float y) {
  // An unknown code leaves the array untouched and returns a null rectangle.
  if (f < 0 || f >= kHandleCount) return QRectF();
  auto cx = [&](int i) { return static_cast<float>(HandleCentre(o[i]).x()); };
  auto cy = [&](int i) { return static_cast<float>(HandleCentre(o[i]).y()); };
  auto move = [&](int i, float nx, float ny) { o[i] = HandleOrigin(nx, ny); };
  move(f, x, y);
  // A corner takes its two neighbours along on one axis each, and the opposite corner stays: kTR
  // dragged to (12, 15) puts kTL at y 15 and kBR at x 12. A middle handle shifts both corners of
  // its edge on one axis.
  switch (f) {
    case kTL: move(kTR, cx(kTR), y); move(kBL, x, cy(kBL)); break;
    case kTM: move(kTL, cx(kTL), y); move(kTR, cx(kTR), y); break;
    case kTR: move(kTL, cx(kTL), y); move(kBR, x, cy(kBR)); break;
    case kML: move(kTL, x, cy(kTL)); move(kBL, x, cy(kBL)); break;
    case kMR: move(kTR, x, cy(kTR)); move(kBR, x, cy(kBR)); break;
    case kBL: move(kTL, x, cy(kTL)); move(kBR, cx(kBR), y); break;
    case kBM: move(kBL, cx(kBL), y); move(kBR, cx(kBR), y); break;
    case kBR: move(kTR, x, cy(kTR)); move(kBL, cx(kBL), y); break;
  }
  const QPointF TL = HandleCentre(o[kTL]), TR = HandleCentre(o[kTR]), BL = HandleCentre(o[kBL]),
                BR = HandleCentre(o[kBR]);
  // The dragged handle is skipped so that it stays under the pointer, even away from its edge's
  // midpoint.
  if (f != kTM) move(kTM, static_cast<float>((TL.x() + TR.x()) / 2), static_cast<float>(TL.y()));
  if (f != kML) move(kML, static_cast<float>(TL.x()), static_cast<float>((TL.y() + BL.y()) / 2));
  if (f != kMR) move(kMR, static_cast<float>(TR.x()), static_cast<float>((TR.y() + BR.y()) / 2));
  if (f != kBM) move(kBM, static_cast<float>((BL.x() + BR.x()) / 2), static_cast<float>(BL.y()));

  // The first comparison that holds decides, as the corners always pair up.
  float left = static_cast<float>(BL.x());
  // Dragging past the opposite side swaps the corners: with BL at x 12 and BR at 10, left becomes
  // 10 and the width 2, not -2.
  if (BL.x() > BR.x()) left = static_cast<float>(BR.x());
  else if (BL.x() > TL.x()) left = static_cast<float>(TL.x());
  else if (BL.x() > TR.x()) left = static_cast<float>(TR.x());
  float bottom = static_cast<float>(BL.y());
  if (BL.y() > BR.y()) bottom = static_cast<float>(BR.y());
  else if (BL.y() > TL.y()) bottom = static_cast<float>(TL.y());
  else if (BL.y() > TR.y()) bottom = static_cast<float>(TR.y());
  return QRectF(left, bottom, std::fabs(BR.x() - BL.x()), std::fabs(TL.y() - BL.y()));
}

QRectF TMakeRect(const QPointF& a, const QPointF& b) {
  // Sorting the bounds lets a drag run in any direction: (10, 5) and (4, 9) give origin (4, 5),
  // size 6 by 4.
  const float x0 = static_cast<float>(std::min(a.x(), b.x())), x1 = static_cast<float>(std::max(a.x(), b.x()));
  const float y0 = static_cast<float>(std::min(a.y(), b.y())), y1 = static_cast<float>(std::max(a.y(), b.y()));
  return QRectF(x0, y0, x1 - x0, y1 - y0);
}

QPointF ToolBarOrigin(const QRectF& r, const QRectF& F) {
  const float w = static_cast<float>(kToolBarWidth);
  float x = static_cast<float>(r.x()) + static_cast<float>(r.width()) - w;
  if (x + w > static_cast<float>(F.width())) x = static_cast<float>(F.width()) - w;
  // A selection at y 100 puts the bar at 52; one at 30 would give -18, so the bar stops at 0 and
  // may overlap the selection.
  float y = static_cast<float>(r.y()) - static_cast<float>(kToolBarHeight) - static_cast<float>(kToolBarGap);
  if (y < 0) y = 0;
  return QPointF(x, y);
}

QPointF ToolBarReleaseOrigin(const QPointF& o) { return QPointF(std::max(o.x(), 0.0), std::max(o.y(), 0.0)); }

}  // namespace Geometry
}  // namespace SnapMark
