/*
 * Runs the capture program's start and its early ends. start() builds the file manager, then the
 * net manager that uses it, checks the permission and opens one window per screen, passing itself
 * as window manager. Without permission or screens it goes through finish(), which sends a failed
 * completion, closes the log and ends the program. After that, currentWindow() and updateWindow()
 * keep the one index that says which window has the keyboard.
 */
#include "apps/snapmark/AppDelegate.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <chrono>

#include "apps/snapmark/MainWindow.h"
#include "apps/snapmark/Resources.h"
#include "apps/snapmark/TFileManager.h"
#include "apps/snapmark/TNetManager.h"
#include "platform/screen/ScreenService.h"

namespace SnapMark {

namespace {
// The alert's picture at the size a system alert shows its icon.
constexpr int kAlertIconSize = 64;

double SecondsSinceEpoch() {
  using namespace std::chrono;
  // Dividing whole microseconds by 1e6 keeps the fraction: 1500000 give 1.5.
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}
}  // namespace

AppDelegate::AppDelegate(OlmarScreen::ScreenService* services, QObject* parent)
    : QObject(parent), m_services(services) {}

// Defined here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs their full types.
AppDelegate::~AppDelegate() = default;

void AppDelegate::setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

QString AppDelegate::PermissionMessage() { return QString::fromUtf8("打开屏幕录制(截图)权限"); }

QString AppDelegate::PermissionInformative() {
  return QString::fromUtf8(
      "由于macOS 10.15系统要求,请在\n"
      "\"系统偏好设置-安全性与隐私-屏幕录制\"\n"
      "中勾选\"Olmar办公套件\"");
}

QString AppDelegate::SettingsButtonText() { return QString::fromUtf8("前往设置"); }
QString AppDelegate::CancelButtonText() { return QString::fromUtf8("取消"); }

// A null service counts as no permission, so start() can use m_services unchecked once this has
// returned true.
bool AppDelegate::hasPermission() const { return m_services && m_services->HasPermission(); }

void AppDelegate::start() {
  EnsureResources();
  m_fileManager = std::make_unique<TFileManager>();
  m_fileManager->Init();
  m_netManager = std::make_unique<TNetManager>();
  m_netManager->setFileManager(m_fileManager.get());
  m_netManager->setStartTime(SecondsSinceEpoch());
  m_windows.clear();

  if (hasPermission()) {
    m_fileManager->log("has permission");
  } else {
    // Both buttons lead on to finish(); opening the settings does not resume this run.
    if (askForPermission() && m_services) m_services->OpenPrivacySettings();
    // The text travels in the image path's place and is also the log line.
    finish(kNoPermissionText, kNoPermissionText);
    return;
  }

  m_firstResponderWindow = 0;
  const auto screens = m_services->Screens();
  if (screens.isEmpty()) {
    // Nothing to show: the suite hears of it instead of waiting for a capture that never comes.
    finish(m_fileManager->createFilePath(true), "no screen");
    return;
  }
  for (int i = 0; i < screens.size(); ++i) {
    const QRectF& f = screens[i].frame;
    m_fileManager->log(QString::asprintf("screen(%d).frame:%.0f,%.0f %.0f*%.0f", i, f.x(), f.y(), f.width(),
                                         f.height()));
    auto window = std::make_unique<MainWindow>(i, m_services);
    window->setNetManager(m_netManager.get());
    window->setFileManager(m_fileManager.get());
    // Both managers are set before the window is shown; they stay owned here and are handed over
    // as plain pointers.
    window->showWindow(i, this);
    m_windows.push_back(std::move(window));
  }
}

bool AppDelegate::askForPermission() {
  QMessageBox box(QMessageBox::Warning, QString(), PermissionMessage());
  box.setInformativeText(PermissionInformative());
  const QPixmap icon(kIconResource, "PNG");
  if (!icon.isNull())
    box.setIconPixmap(icon.scaled(kAlertIconSize, kAlertIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  QPushButton* settings = box.addButton(SettingsButtonText(), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(CancelButtonText(), QMessageBox::RejectRole);
  // As a system alert: Return takes the first button, Escape (or closing the box) the second.
  box.setDefaultButton(settings);
  box.setEscapeButton(cancel);
  box.exec();
  return box.clickedButton() == settings;
}

// Needs both managers, so start() creates them before any path that can end here. The log closes
// after its last line, and ending the program comes last.
void AppDelegate::finish(const QString& imagePath, const QString& logLine) {
  m_netManager->sendMsg(imagePath.toStdString(), kFailedStatus);
  m_fileManager->log(logLine);
  m_fileManager->closeLog();
  if (m_terminate)
    m_terminate();
  else
    QCoreApplication::quit();
}

std::int32_t AppDelegate::currentWindow() { return m_firstResponderWindow; }

// The old owner is looked up by the stored index, so it must resign before the new index replaces
// it: going from 0 to 1, window 0 resigns and 1 is stored. If no window matches, nothing resigns
// but the index is still taken.
void AppDelegate::updateWindow(std::int32_t index) {
  for (const auto& window : m_windows) {
    if (window->indexID() == m_firstResponderWindow) {
      window->resignFirstResponder();
      break;
    }
  }
  m_firstResponderWindow = index;
}

}  // namespace SnapMark
