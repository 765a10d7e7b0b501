#pragma once
// The white bar of nine picture buttons beside the selection: five tools, revoke, save, exit and
// complete. It shows the selected tool and whether there is anything to revoke and can be
// dragged; the capture window wires the buttons' clicks.
#include <QPointF>
#include <QPushButton>
#include <QWidget>
#include <cstdint>

namespace SnapMark {

class ToolBarView : public QWidget {
 public:
  // frame in the parent's coordinates, y upwards.
  explicit ToolBarView(const QRectF& frame, QWidget* parent = nullptr);

  QString getFileName(const QString& key) const;
  void updateButtonStyle(std::int64_t type);
  void updateCancelStyle(bool unclickable);

  // The frame origin, y upwards in the parent; Qt's geometry follows it.
  QPointF origin() const { return m_origin; }
  void setOrigin(const QPointF& origin);

  bool openScale() const { return m_openScale; }
  QPointF offsetVer() const { return m_offsetVer; }
  QPushButton* fontButton() const { return m_buttons[0]; }
  QPushButton* brushButton() const { return m_buttons[1]; }
  QPushButton* arrowButton() const { return m_buttons[2]; }
  QPushButton* rectButton() const { return m_buttons[3]; }
  QPushButton* ellipseButton() const { return m_buttons[4]; }
  QPushButton* revokeButton() const { return m_buttons[5]; }
  QPushButton* saveButton() const { return m_buttons[6]; }
  QPushButton* cancelButton() const { return m_buttons[7]; }
  QPushButton* completeButton() const { return m_buttons[8]; }
  // The picture file a button shows now.
  static QString PictureOf(const QPushButton* button);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetPicture(QPushButton* button, const QString& key);
  QPointF WindowLocation(QMouseEvent* event) const;

  bool m_openScale = false;
  QPointF m_offsetVer;
  QPushButton* m_buttons[9] = {};
  QPointF m_origin;
};

}  // namespace SnapMark
