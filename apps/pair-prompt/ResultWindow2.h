#pragma once
#include <QString>
#include <QWidget>

#include "apps/pair-prompt/FramelessPopup.h"
#include "apps/pair-prompt/ShareRecords.h"

namespace Ui {
class ResultWindow2;
}

// The storage-full notice of the receive-offer popup: one text and "知道了", which ends the
// process. It stays out of the popup registry.
class ResultWindow2 : public PairPrompt::FramelessPopup {
  Q_OBJECT

 public:
  explicit ResultWindow2(QWidget* parent = nullptr);
  ~ResultWindow2() override;

  void ShowWindow(const QString& text);

 signals:
  // For the receive-offer popup, which passes it on; never emitted here.
  void SigStatus(OlmarShare_Status status, QString reason);

 public slots:
  void KnowSlot();

 private:
  void Init();

  Ui::ResultWindow2* ui;
};
