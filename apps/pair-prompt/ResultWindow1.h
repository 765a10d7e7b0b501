#pragma once
#include <QPoint>
#include <QString>
#include <QWidget>

namespace Ui {
class ResultWindow1;
}

// The end of a download without files to show: a title, a text and "知道了", which ends the process.
class ResultWindow1 : public QWidget {
  Q_OBJECT

 public:
  explicit ResultWindow1(QWidget* parent = nullptr);
  ~ResultWindow1() override;

  void ShowWindow(const QString& title, const QString& content);
  void DeleteProcessId();

 public slots:
  void KnowSlot();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Init();

  Ui::ResultWindow1* ui;
  bool m_isPressed = false;
  QPoint m_startPos;
  QPoint m_windowPos;
};
