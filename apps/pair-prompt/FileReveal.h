#pragma once
#include <QString>
#include <QStringList>

#include <memory>

namespace PairPrompt {

// Opening received files in their default application and showing several of them selected in
// the file manager. One small interface, so the result window can be driven by a fake in tests.
class FileReveal {
 public:
  virtual ~FileReveal() = default;
  // Opens one file; the opener is started, never waited for. False when it could not be started.
  virtual bool Open(const QString& file) = 0;
  // Shows files (several) selected in the file manager; folder is the first file's folder, the
  // fallback when no file manager can select them. False when nothing could be asked.
  virtual bool Reveal(const QStringList& files, const QString& folder) = 0;
};

// The desktop's own side: xdg-open for one file or a folder, the session bus's file manager for a
// selection.
std::shared_ptr<FileReveal> MakeDesktopFileReveal();

}  // namespace PairPrompt
