/*
 * Lets the user type one text note directly on the layer. The first press creates the editor, text
 * changes resize it, and the next press that reaches the layer freezes it and notifies m_doneObj.
 * setComplete freezes it from outside without that notice. SetBoxFrame is the shared step that
 * stores the box with y upwards and places the editor in Qt's coordinates.
 */
#include "apps/snapmark/TFont.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QTextDocument>
#include <QTextFrame>
#include <limits>

#include "apps/snapmark/Geometry.h"
#include "apps/snapmark/ILayerDone.h"

namespace SnapMark {

namespace {
constexpr double kGrowWidth = 20 + 14;  // the insets and the caret's room
constexpr double kGrowHeight = 16;
constexpr int kInsetX = 10;
constexpr int kInsetY = 8;
}  // namespace

void TFont::mousePressEvent(QMouseEvent* event) {
  if (m_layerState == kStateInProgress) {
    setTxtComplete();
    if (m_doneObj) m_doneObj->onFinishedLayer(kLayerText);
  } else if (m_layerState == kStateEmpty) {
    m_layerState = kStateInProgress;
    createFont(LayerPoint(event));
  }
}

void TFont::setComplete() {
  if (m_layerState == kStateComplete) return;
  if (m_textView) setTxtComplete();
  m_layerState = kStateComplete;
}

void TFont::SetBoxFrame(const QRectF& frame) {
  m_boxFrame = frame;
  m_textView->setGeometry(Geometry::FlipRect(frame, height()).toRect());
}

void TFont::createFont(const QPointF& p) {
  m_tlPoint = p;
  m_textView = new QTextEdit(this);
  m_textView->setAcceptRichText(true);
  m_textView->setUndoRedoEnabled(true);
  m_textView->setReadOnly(false);
  m_textView->setLineWrapMode(QTextEdit::NoWrap);
  m_textView->setFrameStyle(QFrame::NoFrame);  // the text keeps its place when the box is fixed
  m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QTextFrameFormat inset = m_textView->document()->rootFrame()->frameFormat();
  inset.setLeftMargin(kInsetX);
  inset.setRightMargin(kInsetX);
  inset.setTopMargin(kInsetY);
  inset.setBottomMargin(kInsetY);
  // frameFormat returned a copy, so the margins take effect only once it is set back.
  m_textView->document()->rootFrame()->setFrameFormat(inset);
  QFont font = QWidget::font();
  font.setPixelSize(kTextPixels);
  m_textView->setFont(font);
  m_textView->setTextColor(QColor(255, 0, 0));
  QPalette palette = m_textView->palette();
  palette.setColor(QPalette::Text, QColor(255, 0, 0));
  m_textView->setPalette(palette);
  // y points up, so the box hangs below the press: at y = 100 it spans 70 to 100.
  SetBoxFrame(QRectF(p.x(), p.y() - kBoxHeight, kBoxWidth, kBoxHeight));
  m_textView->show();
  m_textView->setFocus();
  // Connected last, so the set-up above does not trigger a resize.
  connect(m_textView, &QTextEdit::textChanged, this, [this] { textViewDidChange(); });
}

void TFont::textViewDidChange() {
  if (m_layerState != kStateInProgress || !m_textView) return;
  // Gives the text room to be measured at its natural size; a quarter of the maximum keeps sums
  // from overflowing.
  const double unbounded = std::numeric_limits<double>::max() / 4;
  const QRectF b = QFontMetricsF(m_textView->font())
                       .boundingRect(QRectF(0, 0, unbounded, unbounded), Qt::AlignLeft | Qt::AlignTop,
                                     m_textView->toPlainText());
  const double w = kGrowWidth + b.width();
  const double h = kGrowHeight + b.height();
  // The top edge stays at the press point while the box grows: text of 50 x 17 gives 84 x 33, so
  // with the press at y = 100 the box starts at y = 67.
  SetBoxFrame(QRectF(m_boxFrame.x(), m_tlPoint.y() - h, w, h));
}

void TFont::setTxtComplete() {
  if (m_textView) {
    m_textView->setReadOnly(true);
    m_textView->setFrameStyle(QFrame::NoFrame);
    m_textView->setAttribute(Qt::WA_TranslucentBackground);
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setStyleSheet("QTextEdit { background: transparent; border: none; }");
  }
  m_layerState = kStateComplete;
}

}  // namespace SnapMark
