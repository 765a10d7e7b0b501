#pragma once
// What the capture program keeps on disk: its data folder, the capture folder of the day, the
// clean-up of old capture folders and the daily log.
#include <QFile>
#include <QFuture>
#include <QString>
#include <memory>

namespace SnapMark {

class TFileManager {
 public:
  static constexpr int kKeptFolders = 10;

  TFileManager() = default;
  ~TFileManager();
  TFileManager(const TFileManager&) = delete;
  TFileManager& operator=(const TFileManager&) = delete;

  // Opens the log, makes the folders and starts the clean-up without waiting for it.
  TFileManager* Init();
  void initLog();
  void log(const QString& message);
  void closeLog();
  // true: the capture folder of the day; false: the user's Pictures folder.
  QString createFilePath(bool capture) const;
  // 14 digits (date and time) with true, 8 (date) with false, local time.
  static QString createDateString(bool withTime);
  static void exists(const QString& path);
  void deleteFolder() const;

  QString baseDir() const { return m_baseDir; }
  QString currentDir() const { return m_currentDir; }
  int numberFolder() const { return m_numberFolder; }
  QString dateFormatter() const { return m_dateFormatter; }
  QFile* fileHandle() const { return m_fileHandle.get(); }
  QString captureRoot() const { return m_baseDir + "/screenCapture"; }
  QString logPath() const { return m_logPath; }
  // The clean-up started by Init (tests wait for it; the program never does).
  QFuture<void> cleanup() const { return m_cleanup; }

 private:
  QString m_baseDir;
  QString m_currentDir;
  int m_numberFolder = kKeptFolders;
  QString m_dateFormatter;
  std::unique_ptr<QFile> m_fileHandle;
  QString m_logPath;
  QFuture<void> m_cleanup;
};

}  // namespace SnapMark
