// The capture window's endings (complete, save, exit), the closing step and the usage reports.
#include <json/value.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>

#include "apps/snapmark/Geometry.h"
#include "apps/snapmark/MainWindow.h"
#include "apps/snapmark/SelectionView.h"
#include "apps/snapmark/TBaseLayer.h"
#include "apps/snapmark/TFileManager.h"
#include "apps/snapmark/TNetManager.h"
#include "apps/snapmark/ToolBarView.h"
#include "base/IO/JsonWrite.h"
#include "base/Sync/UsageEvent.h"

namespace SnapMark {

namespace {

constexpr std::int32_t kReportPType = 1;
constexpr std::int32_t kReportDayReport = 0;
constexpr std::int32_t kStatusCompleted = 1;
constexpr int kJpegQuality = 100;
constexpr const char* kToolClickEvent = "W688|11|28|10";
constexpr const char* kExitEvent = "W688|11|27|3333";
constexpr const char* kCompleteEvent = "W688|11|27|12";

QString ImageFileName() { return QString("tessary_%1.jpg").arg(TFileManager::createDateString(true)); }

// The encoding follows the name the user chose; anything but PNG and BMP is JPEG.
const char* FormatFor(const QString& path) {
  // The case of the suffix does not matter: shot.PNG gives PNG, while shot.gif and a name without
  // a suffix give JPEG.
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (suffix == "png") return "PNG";
  if (suffix == "bmp") return "BMP";
  return "JPEG";
}

}  // namespace

void MainWindow::onComplete() {
  if (m_finished) return;
  // An annotation in progress has to be completed before rendering, or the picture would show it
  // in its unfinished state.
  setCaptureStateDraw();
  const bool rendered = selectRecttoImage();
  m_saveFilePath = (m_fileManager ? m_fileManager->createFilePath(true) : QString()) + "/" + ImageFileName();
  // Only a picture that is really on disk goes to the clipboard and counts as completed.
  if (rendered && saveImagetoLocalFile()) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto mime = std::make_unique<QMimeData>();
    // The clipboard gets a link to the file, not the pixels, so the file must exist first.
    // setMimeData takes ownership, hence the release.
    mime->setUrls({QUrl::fromLocalFile(m_saveFilePath)});
    clipboard->setMimeData(mime.release());
    // The only place that changes the state from -1; a failed render or write still ends the
    // capture, but reports -1.
    m_quitState = kStatusCompleted;
  }
  quitFunc(kEndComplete);
}

void MainWindow::onSave() {
  if (m_finished) return;
  setCaptureStateDraw();
  // Rendered now, while the layers exist; the panel later only writes m_selectImage to the chosen
  // path.
  selectRecttoImage();
  m_saveFilePath = m_fileManager ? m_fileManager->createFilePath(true) : QString();
  if (m_saveFilePath.isEmpty()) return;
  // The window stays on top of others and would cover the panel. The timer is bound to this
  // window, so it does not fire if the window is destroyed during the delay.
  hide();
  QTimer::singleShot(m_savePanelDelayMs, this, [this] { hidePanelCompletionSaveFile(); });
}

void MainWindow::hidePanelCompletionSaveFile() {
  // Another ending may have run during the delay.
  if (m_finished) return;
  QFileDialog panel(nullptr, "save file", m_saveFilePath);
  panel.setOption(QFileDialog::DontUseNativeDialog);
  panel.setAcceptMode(QFileDialog::AcceptSave);
  panel.setFileMode(QFileDialog::AnyFile);
  panel.setNameFilters({"png (*.png)", "bmp (*.bmp)", "jpg (*.jpg)"});
  // A name typed without a suffix gets the proposed name's.
  panel.setDefaultSuffix("jpg");
  panel.selectFile(ImageFileName());
  if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty()) {
    m_saveFilePath = panel.selectedFiles().first();
    // The result is not used here: a failure is logged, and the capture ends just as it does when
    // the panel is cancelled.
    saveImagetoLocalFile();
  }
  quitFunc(kEndSavePanel);
}

void MainWindow::onExit() {
  if (m_finished) return;
  setCaptureStateDraw();
  quitFunc(kEndExit);
}

void MainWindow::quitFunc(std::int32_t code) {
  // The first ending ends the capture; a second one (a queued click, a late key) sends nothing.
  if (m_finished) return;
  // Set before anything else, so that calls arriving during the closing steps are turned away. The
  // order below matters too: the reports count m_layers before they are removed, the last line is
  // logged before the log closes, and terminating comes last.
  m_finished = true;
  if (code == kEndExit) reportW688_11_27_3333();
  if (code == kEndComplete) reportW688_11_27_12();
  m_toolBarView->hide();
  m_toolBarView->updateCancelStyle(true);
  m_toolBarView->updateButtonStyle(0);
  m_selectLayerType = 0;
  while (!m_layers.isEmpty()) RemoveLayer(m_layers.last());
  hide();
  if (m_netManager) m_netManager->sendMsg(m_saveFilePath.toStdString(), m_quitState);
  Log(QString("path:%1 state:%2").arg(m_saveFilePath).arg(m_quitState));
  if (m_fileManager) m_fileManager->closeLog();
  if (m_terminate)
    m_terminate();
  else
    QCoreApplication::quit();
}

bool MainWindow::selectRecttoImage() {
  m_toolBarView->hide();
  m_selectionView->setCircleHidden(true);
  // Cleared first, so that after a failure saveImagetoLocalFile finds a null image and refuses,
  // rather than writing an earlier picture.
  m_selectImage = QImage();
  // Rounded outwards to whole points, then cut to the window. A region from x = 10.4 to 30.6
  // becomes 10 to 31, 21 points wide, or 42 pixels at ratio 2.
  const QRect area = Geometry::FlipRect(m_captureWindowRect, height()).toAlignedRect().intersected(rect());
  const QSize pixels = (QSizeF(area.size()) * m_pixelRatio).toSize();
  if (area.isEmpty() || pixels.isEmpty()) {
    Log(QString("render failed: empty selection %1,%2 %3*%4")
            .arg(m_captureWindowRect.x())
            .arg(m_captureWindowRect.y())
            .arg(m_captureWindowRect.width())
            .arg(m_captureWindowRect.height()));
    return false;
  }
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) {
    Log(QString("render failed: no memory for %1*%2").arg(pixels.width()).arg(pixels.height()));
    return false;
  }
  image.setDevicePixelRatio(m_pixelRatio);
  image.fill(Qt::black);
  // The top left of the area lands at the image's origin. DrawChildren is what brings in the
  // selection view and the annotation layers.
  render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  m_selectImage = image;
  return true;
}

bool MainWindow::saveImagetoLocalFile() {
  const QString path = m_saveFilePath;
  if (m_selectImage.isNull()) {
    Log(QString("write failed: nothing rendered for %1").arg(path));
    return false;
  }
  // Written beside the target and renamed over it, so a failure leaves no partial file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    Log(QString("write failed: %1: %2").arg(path, file.errorString()));
    return false;
  }
  const char* format = FormatFor(path);
  const bool jpeg = qstrcmp(format, "JPEG") == 0;
  if (!m_selectImage.save(&file, format, jpeg ? kJpegQuality : -1)) {
    Log(QString("encode failed: %1 as %2").arg(path, format));
    // Discards the temporary file; a file already at the target keeps its content.
    file.cancelWriting();
    return false;
  }
  // The target is replaced only here, so success may not be reported before this.
  if (!file.commit()) {
    Log(QString("write failed: %1: %2").arg(path, file.errorString()));
    return false;
  }
  return true;
}

void MainWindow::reportW688_11_28_10(std::int32_t code) {
  Json::Value value(Json::objectValue);
  value["name"] = code;
  buildReport(kReportPType, kReportDayReport, kToolClickEvent, value);
}

void MainWindow::reportW688_11_27_3333() { buildReport(kReportPType, kReportDayReport, kExitEvent, layerCount()); }

void MainWindow::reportW688_11_27_12() { buildReport(kReportPType, kReportDayReport, kCompleteEvent, layerCount()); }

void MainWindow::buildReport(std::int32_t pType, std::int32_t isDayReport, const std::string& eventId,
                             const Json::Value& value) {
  if (!m_netManager) return;
  // The value travels as JSON text inside a string, not as a nested object; an empty text is
  // replaced by one space. The time is in milliseconds, unlike the seconds given to setShowTime.
  std::string text = SystemTool::IO::WriteJson(value);
  if (text.empty()) text = " ";
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  m_netManager->sendReportInfo(
      SystemTool::WriteUsageEvent(eventId, pType, now.count(), Json::Value(text), isDayReport));
}

Json::Value MainWindow::layerCount() const {
  // Indexed by LayerType, so slot 0 stays unused, and the range test below keeps other types from
  // writing outside the array. One text and two arrow layers give text 1, arrow_num 2 and 0 for
  // the rest.
  int counts[kLayerEllipse + 1] = {};
  for (const TBaseLayer* layer : m_layers) {
    const std::int64_t type = layer->getLayerType();
    if (type >= kLayerText && type <= kLayerEllipse) ++counts[type];
  }
  Json::Value value(Json::objectValue);
  value["type"] = m_isCallSuite ? 2 : 1;
  value["text"] = counts[kLayerText];
  value["graf_num"] = counts[kLayerBrush];
  value["arrow_num"] = counts[kLayerArrow];
  value["box_num"] = counts[kLayerRectangle];
  value["round_num"] = counts[kLayerEllipse];
  return value;
}

}  // namespace SnapMark
