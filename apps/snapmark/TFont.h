#pragma once
// The text layer: the first press opens a red text box hanging down from the press point, which
// grows as the user types; the next press outside it fixes the text.
#include <QTextEdit>

#include "apps/snapmark/TBaseLayer.h"

namespace SnapMark {

class TFont : public TShapeLayer {
 public:
  static constexpr double kBoxWidth = 76;
  static constexpr double kBoxHeight = 30;

  explicit TFont(const QRectF& frame, QWidget* parent = nullptr) : TShapeLayer(frame, kLayerText, parent) {}

  void setComplete() override;
  void createFont(const QPointF& p);
  void textViewDidChange();
  void setTxtComplete();

  // The box is one QTextEdit: its own scroll area stands for the scroll view.
  QAbstractScrollArea* scrollView() const { return m_textView; }
  QTextEdit* textView() const { return m_textView; }
  QPointF tlPoint() const { return m_tlPoint; }
  // The box's frame in the layer's coordinates, y upwards.
  QRectF boxFrame() const { return m_boxFrame; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void SetBoxFrame(const QRectF& frame);

  QTextEdit* m_textView = nullptr;  // owned by the layer as its child
  QPointF m_tlPoint;
  QRectF m_boxFrame;
};

}  // namespace SnapMark
