/*
 * Shows the end of a download that brought files and remembers their paths until a button is
 * pressed. ShowWindow stores the list, and ViewSlot later passes it to OpenOrSelectFiles, which
 * opens a single file or forwards several to SelectFiles. Both button slots close the window,
 * unregister the process and then end it.
 */
#include "apps/pair-prompt/ResultWindow.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/WindowDrag.h"
#include "ui_ResultWindow.h"

ResultWindow::ResultWindow(QWidget* parent, std::shared_ptr<PairPrompt::FileReveal> reveal)
    : PairPrompt::FramelessPopup(parent),
      ui(new Ui::ResultWindow),
      m_reveal(reveal ? std::move(reveal) : PairPrompt::MakeDesktopFileReveal()) {
  ui->setupUi(this);
  Init();
}

ResultWindow::~ResultWindow() { delete ui; }

void ResultWindow::Init() {
  PairPrompt::MakeFramelessPopup(*this);
  connect(ui->pb_know, &QPushButton::clicked, this, &ResultWindow::KnowSlot);
  connect(ui->pb_view, &QPushButton::clicked, this, &ResultWindow::ViewSlot);
}

void ResultWindow::ShowWindow(const QString& title, const QString& content, const QStringList& files) {
  ui->lb_title->setText(title);
  ui->lb_content->setText(content);
  // The new texts can change the window's size, and the bottom-right position depends on that
  // size, so this comes before the placing.
  adjustSize();
  m_files = files;
  PairPrompt::PlaceBottomRight(*this);
  show();
  PairPrompt::RegisterProcess();
}

void ResultWindow::DeleteProcessId() { PairPrompt::UnregisterProcess(); }

void ResultWindow::KnowSlot() {
  close();
  DeleteProcessId();
  PairPrompt::EndOwnProcess();
}

void ResultWindow::ViewSlot() {
  close();
  // Runs before EndOwnProcess because the request to open or show the files is made from this
  // process.
  OpenOrSelectFiles(m_files);
  DeleteProcessId();
  PairPrompt::EndOwnProcess();
}

void ResultWindow::OpenOrSelectFiles(const QStringList& files) {
  if (files.isEmpty()) return;
  if (files.size() == 1) {
    m_reveal->Open(QDir::toNativeSeparators(files.first()));
    return;
  }
  // The folder is taken from the first file alone: /a/x.txt and /a/y.txt give /a.
  const QString folder = QDir::toNativeSeparators(QFileInfo(files.first()).absolutePath());
  QStringList paths;
  for (const QString& file : files) paths << QDir::toNativeSeparators(file);
  SelectFiles(paths, folder);
}

void ResultWindow::SelectFiles(const QStringList& files, const QString& folder) {
  qDebug() << files << folder << "start SelectFiles";
  m_reveal->Reveal(files, folder);
}
