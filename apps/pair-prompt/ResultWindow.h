#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "apps/pair-prompt/FileReveal.h"
#include "apps/pair-prompt/FramelessPopup.h"

namespace Ui {
class ResultWindow;
}

// The end of a download with received files: a title, a text, "知道了" and "查看" (opens the one
// file or shows the files selected). Either button ends the process.
class ResultWindow : public PairPrompt::FramelessPopup {
  Q_OBJECT

 public:
  // reveal: how "查看" opens or shows files; the desktop's own when none is given.
  explicit ResultWindow(QWidget* parent = nullptr, std::shared_ptr<PairPrompt::FileReveal> reveal = {});
  ~ResultWindow() override;

  void ShowWindow(const QString& title, const QString& content, const QStringList& files);
  void OpenOrSelectFiles(const QStringList& files);
  void SelectFiles(const QStringList& files, const QString& folder);
  void DeleteProcessId();

 public slots:
  void KnowSlot();
  void ViewSlot();

 private:
  void Init();

  Ui::ResultWindow* ui;
  QStringList m_files;
  std::shared_ptr<PairPrompt::FileReveal> m_reveal;
};
