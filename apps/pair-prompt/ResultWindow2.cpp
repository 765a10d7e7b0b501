/*
 * Shows one text with a single button that ends the process. Unlike the other result windows it
 * registers nothing, so KnowSlot has no registration to take back.
 */
#include "apps/pair-prompt/ResultWindow2.h"

#include <QDebug>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/WindowDrag.h"
#include "ui_ResultWindow2.h"

ResultWindow2::ResultWindow2(QWidget* parent) : PairPrompt::FramelessPopup(parent), ui(new Ui::ResultWindow2) {
  ui->setupUi(this);
  Init();
}

ResultWindow2::~ResultWindow2() { delete ui; }

void ResultWindow2::Init() {
  PairPrompt::MakeFramelessPopup(*this);
  connect(ui->pb_know, &QPushButton::clicked, this, &ResultWindow2::KnowSlot);
}

void ResultWindow2::ShowWindow(const QString& text) {
  ui->lb_title->setText(text);
  adjustSize();
  PairPrompt::PlaceBottomRight(*this);
  show();
}

void ResultWindow2::KnowSlot() {
  qDebug() << "ResultWindow2::KnowSlot enter:";
  // WebSocketClient::DisconnectedSlot reads this flag: once connected, it reacts to a lost link
  // only while the flag is true.
  g_isexit = true;
  close();
  PairPrompt::EndOwnProcess();
}
