/*
 * Shows a title and a text when a download has no files to offer, then waits for its one button.
 * ShowWindow registers the process once the window is up; KnowSlot takes that registration back
 * before it ends the process.
 */
#include "apps/pair-prompt/ResultWindow1.h"


#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/WindowDrag.h"
#include "ui_ResultWindow1.h"

ResultWindow1::ResultWindow1(QWidget* parent) : PairPrompt::FramelessPopup(parent), ui(new Ui::ResultWindow1) {
  ui->setupUi(this);
  Init();
}

ResultWindow1::~ResultWindow1() { delete ui; }

void ResultWindow1::Init() {
  PairPrompt::MakeFramelessPopup(*this);
  connect(ui->pb_know, &QPushButton::clicked, this, &ResultWindow1::KnowSlot);
}

void ResultWindow1::ShowWindow(const QString& title, const QString& content) {
  ui->lb_title->setText(title);
  ui->lb_content->setText(content);
  // Fits the window to the new texts before its corner position is worked out.
  adjustSize();
  PairPrompt::PlaceBottomRight(*this);
  show();
  PairPrompt::RegisterProcess();
}

void ResultWindow1::DeleteProcessId() { PairPrompt::UnregisterProcess(); }

void ResultWindow1::KnowSlot() {
  close();
  DeleteProcessId();
  PairPrompt::EndOwnProcess();
}
