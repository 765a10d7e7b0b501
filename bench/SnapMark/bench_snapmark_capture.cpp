// The capture program on a 3840 x 2160 virtual display, each figure beside its reference of the
// same run:
//   start   process start to the capture window on screen with its frozen dark picture, against
//           `import -window root` of the same display; target median <= 3 x import + 300 ms
//   finish  completing a 3840 x 2160 selection (render, JPEG at quality 100, atomic write), against
//           a bare JPEG save of the same picture; target median <= 1.5 s
//   move    one pointer move while choosing over 50 windows under openbox (window list, offer,
//           repaint), against the window list query alone; p50 and p99
//   snapmark_capture_bench [--runs N] [--moves N]   needs a display: without one it runs itself
//                                                   under xvfb-run with a 3840 x 2160 screen
// The dark picture counts as shown once a pixel of the root reads as the desktop's colour
// darkened (an X GetImage of the root sees the windows on it), polled every 2 ms.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/snapmark/MainWindow.h"
#include "apps/snapmark/TFileManager.h"
#include "bench/support/Spawn.h"
#include "platform/screen/ScreenService.h"

namespace {

using benchsupport::Spawn;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr int kWindows = 50;
// The desktop's colour while the start is measured, and what the capture window shows of it.
constexpr std::uint32_t kDesktop = 0x6090c0;
constexpr double kDark = 0.67;
constexpr double kStartFactor = 3.0;
constexpr double kStartAllowanceMs = 300;
constexpr double kFinishTargetMs = 1500;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 30000, int stepMs = 10) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return true;
}

int Option(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], name)) return std::max(1, std::atoi(argv[i + 1]));
  return fallback;
}

// The root's pixel at (x, y) as 0xRRGGBB, from an xcb connection of the benchmark's own.
class RootPixels {
 public:
  RootPixels() : m_c(xcb_connect(nullptr, nullptr)) {
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
  }
  ~RootPixels() { xcb_disconnect(m_c); }
  std::uint32_t At(int x, int y) const {
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> r(
        xcb_get_image_reply(m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, x, y, 1, 1, ~0u), nullptr),
        &std::free);
    if (!r || xcb_get_image_data_length(r.get()) < 3) return 0xffffffff;
    const std::uint8_t* p = xcb_get_image_data(r.get());
    return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
  }
  void SetBackground(std::uint32_t rgb) {
    const std::uint32_t value[] = {rgb};
    xcb_change_window_attributes(m_c, m_root, XCB_CW_BACK_PIXEL, value);
    xcb_clear_area(m_c, 0, m_root, 0, 0, 0, 0);
    xcb_flush(m_c);
  }

 private:
  xcb_connection_t* m_c;
  xcb_window_t m_root = 0;
};

bool NearColour(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
  return true;
}

std::uint32_t Darkened(std::uint32_t rgb) {
  std::uint32_t out = 0;
  for (int shift : {0, 8, 16}) out |= std::uint32_t(((rgb >> shift) & 0xff) * kDark + 0.5) << shift;
  return out;
}

// A screen's worth of picture that is not easy to compress: a gradient, blocks of colour, lines of
// text and a photo-like quarter of noise.
QImage ScreenLikePicture() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient g(0, 0, kWidth, kHeight);
  g.setColorAt(0, QColor(40, 70, 120));
  g.setColorAt(1, QColor(200, 160, 90));
  p.fillRect(image.rect(), g);
  std::mt19937 random(7);
  for (int i = 0; i < 60; ++i)
    p.fillRect(QRect(random() % kWidth, random() % kHeight, 100 + random() % 600, 60 + random() % 400),
               QColor(random() % 256, random() % 256, random() % 256));
  p.setPen(Qt::black);
  p.setFont(QFont("Sans", 14));
  for (int y = 40; y < kHeight / 2; y += 28)
    p.drawText(60, y, QString("Line %1 of a document on the screen, with words and numbers %2").arg(y).arg(random()));
  p.end();
  for (int y = kHeight / 2; y < kHeight; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = kWidth / 2; x < kWidth; ++x) {
      const int base = (x / 7 + y / 5) % 200;
      line[x] = qRgb(base + random() % 56, (base * 3) % 200 + random() % 56, 255 - base - random() % 56);
    }
  }
  return image;
}

struct Figures {
  double median = -1, p90 = -1;
};
Figures Of(const std::vector<double>& v) { return {Percentile(v, 0.5), Percentile(v, 0.9)}; }

// Process start of the program to its dark picture at the screen's bottom right corner; -1 when
// it did not come within 30 s.
double StartToDarkPicture(RootPixels& pixels, const std::string& program) {
  const std::uint32_t dark = Darkened(kDesktop);
  const auto t0 = Clock::now();
  const pid_t pid = Spawn({program});
  double ms = -1;
  if (WaitFor([&] { return NearColour(pixels.At(kWidth - 10, kHeight - 10), dark, 3); }, 30000, 2))
    ms = Ms(Clock::now() - t0);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // The next run starts from the bare desktop.
  WaitFor([&] { return NearColour(pixels.At(kWidth - 10, kHeight - 10), kDesktop, 3); });
  return ms;
}

double Import(const std::string& file) {
  const auto t0 = Clock::now();
  benchsupport::RunWait({"import", "-window", "root", file});
  return Ms(Clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = Option(argc, argv, "--runs", 20);
  const int moves = Option(argc, argv, "--moves", 500);
  if (!benchsupport::HaveDisplay(argc, argv, "3840x2160x24")) return 1;
  char homeName[] = "/tmp/snapmark-bench-XXXXXX";
  if (!::mkdtemp(homeName)) return 1;
  const std::string home = homeName;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The link and the reports go to ports nobody serves: the start does not wait for them.
  std::ofstream(home + "/machine.ini") << "[SOFTWARE\\Tessary\\BridgeKit]\nPort=1\n[SOFTWARE\\Tessary\\Report]\nPort=1\n";
  ::setenv("OLMAR_MACHINE_INI", (home + "/machine.ini").c_str(), 1);
  const std::string bin = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath().toStdString() + "/";
  QApplication app(argc, argv);
  RootPixels pixels;
  bool ok = true;

  // Start against import, interleaved so that both see the same machine.
  pixels.SetBackground(kDesktop);
  WaitFor([&] { return NearColour(pixels.At(kWidth - 10, kHeight - 10), kDesktop, 3); });
  std::vector<double> start, import;
  for (int i = 0; i < runs; ++i) {
    const double s = StartToDarkPicture(pixels, bin + "SnapMark");
    if (s >= 0) start.push_back(s);
    import.push_back(Import(home + "/import.png"));
  }
  const Figures fs = Of(start), fi = Of(import);
  const double startTarget = kStartFactor * fi.median + kStartAllowanceMs;
  std::printf("start to the dark picture, %dx%d, %d runs (%zu shown)\n", kWidth, kHeight, runs, start.size());
  std::printf("  SnapMark            median %7.1f ms   p90 %7.1f ms\n", fs.median, fs.p90);
  std::printf("  import -window root median %7.1f ms   p90 %7.1f ms\n", fi.median, fi.p90);
  std::printf("  ratio %.2f; target 3 x import + 300 = %.1f ms: %s\n", fs.median / fi.median, startTarget,
              fs.median >= 0 && fs.median <= startTarget ? "met" : "missed");
  ok = ok && start.size() == static_cast<std::size_t>(runs) && fs.median <= startTarget;

  // Completing the whole screen, over a picture of the screen that is not flat.
  QWidget backdrop(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
  const QImage picture = ScreenLikePicture();
  backdrop.setGeometry(0, 0, kWidth, kHeight);
  backdrop.setAutoFillBackground(true);
  QPalette palette;
  palette.setBrush(QPalette::Window, QBrush(picture));
  backdrop.setPalette(palette);
  backdrop.show();
  // Shown again (after each capture window) once its corners read as the picture.
  const auto backdropShown = [&] {
    return WaitFor([&] {
      QCoreApplication::processEvents();
      for (const QPoint& p : {QPoint(kWidth - 5, 2), QPoint(5, kHeight - 5), QPoint(kWidth / 2, kHeight / 2)})
        if (!NearColour(pixels.At(p.x(), p.y()), picture.pixel(p) & 0xffffff, 3)) return false;
      return true;
    });
  };
  backdropShown();
  const auto service = OlmarScreen::MakeX11ScreenService();
  SnapMark::TFileManager files;
  files.Init();
  std::vector<double> finish, bare;
  qint64 bytes = 0;
  for (int i = 0; i < runs; ++i) {
    if (!backdropShown()) ok = false;
    SnapMark::MainWindow window(0, service.get());
    window.setFileManager(&files);
    window.setTerminate([] {});
    window.showWindow(0, nullptr);
    QCoreApplication::processEvents();
    // The whole screen as the user's selection: handed to the selection view as choosing does.
    window.setCaptureWindowRect(QRectF(0, 0, kWidth, kHeight));
    window.drawCaptureRect();
    auto t0 = Clock::now();
    window.onComplete();
    finish.push_back(Ms(Clock::now() - t0));
    const QString written = window.saveFilePath();
    bytes = QFileInfo(written).size();
    if (window.quitState() != 1 || bytes == 0) ok = false;
    // What was written is the undimmed screen.
    {
      const QImage back(written);
      if (back.isNull() || !NearColour(back.pixel(kWidth - 5, 2) & 0xffffff, picture.pixel(kWidth - 5, 2) & 0xffffff, 6)) {
        std::fprintf(stderr, "the written picture is not the screen's\n");
        ok = false;
      }
    }
    QFile::remove(written);
    // The reference: the same picture saved as JPEG at quality 100, atomically, nothing else.
    const QImage same = window.originImage();
    t0 = Clock::now();
    QSaveFile out(QString::fromStdString(home + "/bare.jpg"));
    out.open(QIODevice::WriteOnly);
    same.save(&out, "JPEG", 100);
    out.commit();
    bare.push_back(Ms(Clock::now() - t0));
  }
  backdrop.hide();
  QCoreApplication::processEvents();
  const Figures ff = Of(finish), fb = Of(bare);
  std::printf("completing a %dx%d selection (%lld bytes of JPEG), %d runs\n", kWidth, kHeight,
              static_cast<long long>(bytes), runs);
  std::printf("  onComplete          median %7.1f ms   p90 %7.1f ms\n", ff.median, ff.p90);
  std::printf("  bare JPEG save      median %7.1f ms   p90 %7.1f ms\n", fb.median, fb.p90);
  std::printf("  ratio %.2f; target 1500 ms: %s\n", ff.median / fb.median,
              ff.median <= kFinishTargetMs ? "met" : "missed");
  ok = ok && ff.median <= kFinishTargetMs;

  // A move over 50 windows while choosing.
  std::vector<pid_t> children;
  children.push_back(Spawn({"openbox"}));
  WaitFor([] { return std::system("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'") == 0; });
  std::vector<QPoint> centres;
  for (int i = 0; i < kWindows; ++i) {
    const int x = 40 + (i % 10) * 370, y = 60 + (i / 10) * 400;
    children.push_back(Spawn({"xmessage", "-geometry", "+" + std::to_string(x) + "+" + std::to_string(y),
                              "window " + std::to_string(i)}));
    centres.push_back(QPoint(x + 40, y + 40));
  }
  const auto countMessages = [&] {
    const auto list = service->Windows();
    return static_cast<int>(
        std::count_if(list.begin(), list.end(), [](const auto& w) { return w.owner == "Xmessage"; }));
  };
  if (!WaitFor([&] { return countMessages() == kWindows; }, 60000)) {
    std::fprintf(stderr, "only %d of %d windows came; the list's first entries:\n", countMessages(), kWindows);
    const auto list = service->Windows();
    for (int i = 0; i < std::min<int>(5, list.size()); ++i)
      std::fprintf(stderr, "  owner '%s' pid %lld layer %d at %.0f,%.0f %.0fx%.0f\n", qPrintable(list[i].owner),
                   static_cast<long long>(list[i].pid), list[i].layer, list[i].bounds.x(), list[i].bounds.y(),
                   list[i].bounds.width(), list[i].bounds.height());
    ok = false;
  }
  std::vector<double> move, list;
  {
    SnapMark::MainWindow window(0, service.get());
    window.setFileManager(&files);
    window.setTerminate([] {});
    window.showWindow(0, nullptr);
    QCoreApplication::processEvents();
    QRectF last;
    int changed = 0;
    for (int i = 0; i < moves + 20; ++i) {
      const QPoint at = centres[i % centres.size()];
      QCursor::setPos(at);
      auto t0 = Clock::now();
      QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(at), QPointF(at), Qt::NoButton, Qt::NoButton,
                        Qt::NoModifier);
      QApplication::sendEvent(&window, &event);
      // The offer's repaint, as the event loop's next turn does it.
      QCoreApplication::processEvents();
      const double m = Ms(Clock::now() - t0);
      if (i >= 20 && window.captureWindowRect() != last) ++changed;
      last = window.captureWindowRect();
      t0 = Clock::now();
      service->Windows();
      const double l = Ms(Clock::now() - t0);
      if (i >= 20) {
        move.push_back(m);
        list.push_back(l);
      }
    }
    std::printf("a move while choosing over %d windows under openbox, %d moves (%d offered a new window)\n",
                kWindows, moves, changed);
    if (changed < moves / 2) ok = false;
  }
  for (pid_t p : children)
    if (p > 0) ::kill(p, SIGTERM);
  for (pid_t p : children)
    if (p > 0) ::waitpid(p, nullptr, 0);
  std::printf("  move (list, offer, repaint)  p50 %7.3f ms   p99 %7.3f ms\n", Percentile(move, 0.5),
              Percentile(move, 0.99));
  std::printf("  window list alone            p50 %7.3f ms   p99 %7.3f ms\n", Percentile(list, 0.5),
              Percentile(list, 0.99));
  std::printf("  ratio p50 %.1f  p99 %.1f\n", Percentile(move, 0.5) / Percentile(list, 0.5),
              Percentile(move, 0.99) / Percentile(list, 0.99));
  QDir(QString::fromStdString(home)).removeRecursively();
  return ok ? 0 : 1;
}
