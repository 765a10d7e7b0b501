#pragma once
#include "apps/pair-prompt/FileReveal.h"

namespace PairPrompt {

// Linux desktop side of FileReveal. One file: "xdg-open" started detached with the path as its
// one argument. Several: org.freedesktop.FileManager1.ShowItems on the session bus with the files'
// URIs; without that service (or without a session bus), "xdg-open" on the folder.
class DesktopFileReveal : public FileReveal {
 public:
  static constexpr const char* kOpener = "xdg-open";
  static constexpr const char* kService = "org.freedesktop.FileManager1";
  static constexpr const char* kPath = "/org/freedesktop/FileManager1";
  static constexpr const char* kMethod = "ShowItems";
  // The file manager answers at once; a hung bus does not keep the process from ending for long.
  static constexpr int kCallTimeoutMs = 10000;

  bool Open(const QString& file) override;
  bool Reveal(const QStringList& files, const QString& folder) override;

  // "file://" URIs of the paths, percent-encoded (quotes, backslashes and line breaks included).
  static QStringList FileUris(const QStringList& files);

 private:
  static bool StartOpener(const QString& target);
};

}  // namespace PairPrompt
