#pragma once
#include <QString>
#include <QWidget>
#include "apps/pair-prompt/FramelessPopup.h"

namespace Ui {
class ResultWindow1;
}

// The end of a download without files to show: a title, a text and "知道了", which ends the process.
class ResultWindow1 : public PairPrompt::FramelessPopup {
  Q_OBJECT

 public:
  explicit ResultWindow1(QWidget* parent = nullptr);
  ~ResultWindow1() override;

  void ShowWindow(const QString& title, const QString& content);
  void DeleteProcessId();

 public slots:
  void KnowSlot();

 private:
  void Init();

  Ui::ResultWindow1* ui;
};
