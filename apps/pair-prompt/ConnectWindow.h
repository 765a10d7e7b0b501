#pragma once
#include <QString>
#include <QTimer>
#include <QWidget>

#include "apps/pair-prompt/FramelessPopup.h"
#include "apps/pair-prompt/Globals.h"

namespace Ui {
class ConnectWindow;
}

// Mode "1": asks the user to accept a connecting phone or tablet; refuses by itself after the
// answer wait. Every answer ends the process.
class ConnectWindow : public PairPrompt::FramelessPopup {
  Q_OBJECT

 public:
  ConnectWindow(const QString& phoneType, const QString& phoneId, const QString& phoneName,
                const QString& deviceType, QWidget* parent = nullptr,
                const PairPrompt::Waits& waits = PairPrompt::Waits());
  ~ConnectWindow() override;

  void ShowWindow(bool flag);
  static void textContentAdpat(QString& text, QFont font, int width);
  // Unregisters the process from the popup registry.
  void DeleteProcessId();

 private slots:
  void RefuseSlot();
  void ReceiveSlot();
  void TimerSlot();

 private:
  void Init();
  void killProcess();
  // True for the first answer only: it stops the time-out, so no refusal follows an agreement.
  bool TakeAnswer();

  Ui::ConnectWindow* ui;
  QString m_phoneType;
  QString m_phoneId;
  QString m_phoneName;
  QString m_deviceType;
  QTimer m_timer;
  PairPrompt::Waits m_waits;
  bool m_answered = false;
};
