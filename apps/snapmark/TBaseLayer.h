#pragma once
// The base of the annotation layers: a transparent view over the selection that records one
// annotation in its own coordinates (origin bottom left, y upwards) and draws it in red.
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include "apps/snapmark/IBaseLayer.h"

class QMouseEvent;
class QPainter;

namespace SnapMark {

class TBaseLayer : public QWidget, public IBaseLayer {
 public:
  // frame in the parent's coordinates, y upwards (the selection rectangle).
  explicit TBaseLayer(const QRectF& frame, QWidget* parent = nullptr);

  std::int64_t getCurrentState() const override { return kStateEmpty; }
  std::int64_t getLayerType() const override { return kLayerNone; }
  void setHandle(ILayerDone*) override {}
  void setComplete() override {}

  static constexpr double kLineWidth = 2.0;
  static constexpr int kTextPixels = 14;
  static QPen RedPen();

 protected:
  // The event's position in the layer's coordinates.
  QPointF LayerPoint(const QMouseEvent* event) const;
  // Makes the painter take the layer's coordinates.
  void UseLayerCoordinates(QPainter& painter) const;
};

// The state and the receiver of the finished notice that every drawing layer keeps.
class TShapeLayer : public TBaseLayer {
 public:
  TShapeLayer(const QRectF& frame, std::int64_t type, QWidget* parent);
  std::int64_t getCurrentState() const override { return m_layerState; }
  std::int64_t getLayerType() const override { return m_type; }
  void setHandle(ILayerDone* done) override { m_doneObj = done; }
  void setComplete() override {
    if (m_layerState != kStateComplete) m_layerState = kStateComplete;
  }
  ILayerDone* doneObj() const { return m_doneObj; }

 protected:
  void Finish();

  std::int64_t m_layerState = kStateEmpty;
  ILayerDone* m_doneObj = nullptr;  // not owned; the capture window outlives its layers

 private:
  std::int64_t m_type;
};

}  // namespace SnapMark
