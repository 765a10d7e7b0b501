#pragma once
// The capture window of one screen: a frozen, darkened picture of the screen above everything
// else. Hovering offers the window under the pointer, a click takes it and a drag draws a free
// rectangle; the chosen region can be moved, resized and annotated, then completed, saved or
// left. Coordinates are the program's own: points, origin bottom left, y upwards.
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "apps/snapmark/ILayerDone.h"
#include "apps/snapmark/ISelectionRectChanged.h"

namespace Json {
class Value;
}

namespace OlmarScreen {
class ScreenService;
}

namespace SnapMark {

class IMouseOverWindowChange;
class SelectionView;
class TBaseLayer;
class TFileManager;
class TNetManager;
class ToolBarView;

class MainWindow : public QWidget, public ILayerDone, public ISelectionRectChanged {
 public:
  // Capture states.
  enum : std::int64_t { kNotShown = 0, kChoosing = 1, kSelected = 2, kMoving = 3, kAnnotating = 5 };
  // Ending codes of quitFunc.
  enum : std::int32_t { kEndSavePanel = 0, kEndExit = 2, kEndComplete = 3 };
  // Tool-click report names beyond the five layer types.
  enum : std::int32_t { kReportUndo = 6, kReportSave = 7 };
  static constexpr int kSavePanelDelayMs = 300;

  // initWithScreen: screen is an index into services->Screens(); services not owned, outlives
  // the window. savePanelDelayMs: how long after hiding the save panel opens.
  MainWindow(int screenIndex, OlmarScreen::ScreenService* services, QWidget* parent = nullptr,
             int savePanelDelayMs = kSavePanelDelayMs);
  ~MainWindow() override;

  // Takes the picture and shows the window.
  void showWindow(std::int32_t index, IMouseOverWindowChange* manager);
  void setNetManager(TNetManager* net);      // shared, not owned
  void setFileManager(TFileManager* files);  // shared, not owned
  std::int32_t indexID() const { return m_indexID; }
  std::int64_t captureState() const { return m_captureState; }
  // No widget of this window keeps the keyboard.
  void resignFirstResponder();
  // The window takes the keyboard.
  void becomeFirstResponder();
  // quitFunc calls this instead of ending the event loop, after the completion message and the
  // log; unset, it is QCoreApplication::quit().
  void setTerminate(std::function<void()> terminate);

  bool canBecomeKeyWindow() const { return true; }
  bool canBecomeMainWindow() const { return true; }

  // Choosing.
  void captureAppScreen();
  void drawCaptureRect();
  QRectF TMakeRect() const;
  QRectF getMainRect() const;
  void rectChanged(const QRectF& rect, std::int64_t flag) override;
  void moveToolBar();
  void setCaptureStateDraw();

  // Tools and layers.
  void fontClicked();
  void brushClicked();
  void arrowClicked();
  void rectangleClicked();
  void ellipseClicked();
  void cancelClicked();
  void saveClicked();
  void onOper(std::int64_t type);
  void buildLayer(TBaseLayer* layer);
  void checkRemoveEmptyLayer();
  void onFinishedLayer(std::int64_t type) override;
  void onCancel();
  // Orders the context view after every other view; all other pairs are equal.
  static int compareViews(const QWidget* a, const QWidget* b, const QWidget* context);

  // Endings.
  void onComplete();
  void onSave();
  void onExit();
  void quitFunc(std::int32_t code);
  void hidePanelCompletionSaveFile();
  // Both report whether they succeeded; a failure is logged.
  bool selectRecttoImage();
  bool saveImagetoLocalFile();

  // Usage reports.
  void reportW688_11_28_10(std::int32_t code);
  void reportW688_11_27_3333();
  void reportW688_11_27_12();
  void buildReport(std::int32_t pType, std::int32_t isDayReport, const std::string& eventId, const Json::Value& value);
  Json::Value layerCount() const;

  // The screen's frame (y upwards, against the main screen) and its device pixels per point.
  QRectF currentScreen() const { return m_frame; }
  double pixelRatio() const { return m_pixelRatio; }
  IMouseOverWindowChange* windowManager() const { return m_windowManager; }
  SelectionView* selectionView() const { return m_selectionView; }
  ToolBarView* toolBarView() const { return m_toolBarView; }
  const QImage& originImage() const { return m_originImage; }
  const QImage& darkImage() const { return m_darkImage; }
  QRectF captureWindowRect() const { return m_captureWindowRect; }
  void setCaptureWindowRect(const QRectF& rect) { m_captureWindowRect = rect; }
  QRectF lastRect() const { return m_lastRect; }
  QPointF startLocation() const { return m_startLocation; }
  QPointF currentLocation() const { return m_currentLocation; }
  const QVector<TBaseLayer*>& layers() const { return m_layers; }
  std::int64_t selectLayerType() const { return m_selectLayerType; }
  TFileManager* fileManager() const { return m_fileManager; }
  TNetManager* netManager() const { return m_netManager; }
  QString saveFilePath() const { return m_saveFilePath; }
  void setSaveFilePath(const QString& path) { m_saveFilePath = path; }
  const QImage& selectImage() const { return m_selectImage; }
  std::int32_t quitState() const { return m_quitState; }
  bool isCallSuite() const { return m_isCallSuite; }
  // True once the closing step ran; later endings send nothing.
  bool finished() const { return m_finished; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointF WindowLocation(const QMouseEvent* event) const;
  void TakePicture(std::int32_t index);
  // The pointer in global coordinates, y upwards.
  QPointF PointerLocation() const;
  void Hovered();
  void ShowChoice();
  void Dragged(const QPointF& location);
  void RemoveLayer(TBaseLayer* layer);
  void Log(const QString& message) const;

  std::int32_t m_indexID = 0;
  IMouseOverWindowChange* m_windowManager = nullptr;  // not owned
  OlmarScreen::ScreenService* m_services;            // not owned
  int m_screenIndex;
  QRectF m_frame;
  double m_pixelRatio = 1.0;
  SelectionView* m_selectionView = nullptr;  // child
  std::int64_t m_captureState = kNotShown;
  QImage m_originImage;
  QImage m_darkImage;
  QRectF m_captureWindowRect;
  QRectF m_lastRect;
  QPointF m_startLocation;
  QPointF m_currentLocation;
  double m_rectX = 0, m_rectY = 0, m_rectWidth = 0, m_rectHeight = 0;
  ToolBarView* m_toolBarView = nullptr;  // child
  QVector<TBaseLayer*> m_layers;         // children, oldest first
  std::int64_t m_selectLayerType = 0;
  TFileManager* m_fileManager = nullptr;  // not owned
  QString m_saveFilePath;
  QImage m_selectImage;
  std::int32_t m_quitState = -1;
  TNetManager* m_netManager = nullptr;  // not owned
  bool m_isCallSuite = false;           // nothing sets it
  int m_savePanelDelayMs;
  std::function<void()> m_terminate;
  bool m_finished = false;
};

}  // namespace SnapMark
