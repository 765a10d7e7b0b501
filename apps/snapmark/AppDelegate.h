#pragma once
// The program's start: the files, the link, the permission check and one capture window per
// screen. It also serves the capture windows as their window manager, remembering which of them
// owns the keyboard.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "apps/snapmark/IMouseOverWindowChange.h"

namespace OlmarScreen {
class ScreenService;
}

namespace SnapMark {

class MainWindow;
class TFileManager;
class TNetManager;

class AppDelegate : public QObject, public IMouseOverWindowChange {
  Q_OBJECT

 public:
  // The completion's status when no picture came out of the run.
  static constexpr std::int32_t kFailedStatus = -1;
  static constexpr const char* kNoPermissionText = "have not permission";
  static constexpr const char* kIconResource = ":/snapmark/icon.icns";

  // services is not owned and outlives the delegate and its windows.
  explicit AppDelegate(OlmarScreen::ScreenService* services, QObject* parent = nullptr);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The start sequence; run from the event loop's first turn.
  void start();
  bool hasPermission() const;

  std::int32_t currentWindow() override;
  void updateWindow(std::int32_t index) override;

  // How the program ends after the permission alert or without screens; the default (unset) is
  // QCoreApplication::quit(). Tests set it to record the ending.
  void setTerminate(std::function<void()> terminate);

  // The alert's texts, as the user sees them.
  static QString PermissionMessage();
  static QString PermissionInformative();
  static QString SettingsButtonText();
  static QString CancelButtonText();

  std::int32_t firstResponderWindow() const { return m_firstResponderWindow; }
  const std::vector<std::unique_ptr<MainWindow>>& windows() const { return m_windows; }
  TNetManager* netManager() const { return m_netManager.get(); }
  TFileManager* fileManager() const { return m_fileManager.get(); }

 private:
  // Shows the alert; true when the user chose to open the settings.
  bool askForPermission();
  // Sends the completion, writes the line, closes the log and ends the program.
  void finish(const QString& imagePath, const QString& logLine);

  OlmarScreen::ScreenService* m_services;  // not owned
  std::function<void()> m_terminate;
  std::int32_t m_firstResponderWindow = 0;
  // Declared in this order so that the windows go before the link and the link before the files
  // it logs to.
  std::unique_ptr<TFileManager> m_fileManager;
  std::unique_ptr<TNetManager> m_netManager;
  std::vector<std::unique_ptr<MainWindow>> m_windows;
};

}  // namespace SnapMark
