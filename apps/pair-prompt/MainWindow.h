#pragma once
#include <QFile>
#include <QMainWindow>
#include <QPoint>
#include <QString>

#include <string>
#include <thread>

namespace Ui {
class MainWindow;
}

// Mode "3": the phone asks for a transfer connection. The answer is posted from a worker thread;
// after it the window closes and the process ends.
class MainWindow : public QMainWindow {
 public:
  // A larger allow list is not read.
  static constexpr qint64 kAllowListLimitBytes = 1 << 20;

  MainWindow(QWidget* parent, QString deviceName, QString deviceId);
  ~MainWindow() override;

  bool IsDeviceInAllowList(QString folder);
  void HandleAgree();
  void HandleRefuse();
  void HandleRequest(const std::string& address, const std::string& body);
  static bool Send(const std::string& address, const std::string& body, std::string& answer);
  void CloseWindow();

  // "<count of the JSON text>#<JSON text>".
  static std::string CountedBody(const std::string& json);
  // The application-data folder: "<Application Support>/PairPrompt".
  static QString DataFolder();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Opens "allow_devices" in folder with the open(2) flags, never through a link; false (logged)
  // when it cannot be opened.
  static bool OpenAllowList(const QString& folder, int flags, QFile& file);
  void CreateUI();
  void SetUI();
  void MakeConnections(const QString& folder);
  void AgreeAction(const QString& folder);
  void RefuseAction();
  // Starts the worker unless one is held already (then the press is only logged).
  bool StartWorker(void (MainWindow::*answer)());
  // The trimmed id when it can be looked up or recorded: not empty and on one line.
  bool UsableDeviceId() const;

  Ui::MainWindow* ui;
  QString m_deviceName;
  QString m_deviceId;
  bool m_dragging = false;
  QPoint m_lastPoint;
  std::thread m_worker;
};
