// Drag progress messages at 1,000 a second for 10 s through the window's message entry, off
// screen and with the log written as in use (a line per message, the file opened per line),
// against a bare loop that parses the same texts with QJsonDocument and sets a label. For each:
// the rate held, the largest backlog and its growth, and the time from a message to the paint of
// the size text that shows it (p50, p99).
//   transferpanel_messages_bench [--seconds N] [--rate N]
// Targets: no growing backlog at 1,000 a second; the window's p99 at most 20 ms.
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/transfer-panel/Logging.h"
#include "apps/transfer-panel/Widget.h"
#include "outside/messageservice/MessageService.h"

namespace {

constexpr double kTargetP99Ms = 20.0;
const char* const kMarker = "DRAG_COMMON_LOGIC:";
// Large enough that the amounts never reach it: the window keeps following.
constexpr qint64 kTotal = qint64(1) << 50;

QString Message(qint64 done) {
  return QString(kMarker) + "{\"fileNumber\":3,\"successFile\":0,\"fileProportion\":" + QString::number(done) +
         ",\"fileSize\":" + QString::number(kTotal) + ",\"progress\":\"inTransmission\"}";
}

// Notes the time of every message and, at each paint of the label, the latency of every message
// not yet painted.
class PaintWatch : public QObject {
 public:
  QElapsedTimer clock;
  std::vector<qint64> pending;
  std::vector<double> latencies;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const qint64 now = clock.nsecsElapsed();
      for (qint64 sent : pending) latencies.push_back((now - sent) / 1e6);
      pending.clear();
    }
    return false;
  }
};

struct Result {
  double rate = 0;
  long maxBacklog = 0;
  long lastBacklog = 0;
  double p50 = 0, p99 = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// Feeds messages on schedule: each turn sends every message due by now.
Result Drive(QLabel* watched, const std::function<void(const QString&)>& feed, int seconds, int rate) {
  PaintWatch watch;
  watched->installEventFilter(&watch);
  watch.clock.start();
  const qint64 total = static_cast<qint64>(seconds) * rate;
  qint64 sent = 0;
  Result r;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QEventLoop loop;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const double elapsed = watch.clock.nsecsElapsed() / 1e9;
    const qint64 due = std::min(total, static_cast<qint64>(elapsed * rate));
    // The backlog: messages due that the previous turns could not send.
    r.lastBacklog = static_cast<long>(due - sent);
    r.maxBacklog = std::max(r.maxBacklog, r.lastBacklog);
    while (sent < due) {
      watch.pending.push_back(watch.clock.nsecsElapsed());
      feed(Message(++sent * 1024));
    }
    if (sent >= total) loop.quit();
  });
  tick.start();
  loop.exec();
  r.rate = sent / (watch.clock.nsecsElapsed() / 1e9);
  // The last paint.
  QElapsedTimer settle;
  settle.start();
  while (!watch.pending.empty() && settle.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  watched->removeEventFilter(&watch);
  r.p50 = Percentile(watch.latencies, 0.50);
  r.p99 = Percentile(watch.latencies, 0.99);
  return r;
}

void Print(const char* name, const Result& r) {
  std::printf("%-10s rate %7.1f msg/s  backlog max %ld last %ld  latency p50 %6.2f ms  p99 %6.2f ms\n", name, r.rate,
              r.maxBacklog, r.lastBacklog, r.p50, r.p99);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  int rate = 1000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rate")) rate = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A home of its own: the log lands there.
  const QString home = QDir::tempPath() + "/transferpanel-bench-" + QString::number(QCoreApplication::applicationPid());
  setenv("HOME", home.toLocal8Bit().constData(), 1);
  QApplication app(argc, argv);
  QDir().mkpath(TransferPanel::LogFolder());
  standin::MessageService service;
  if (!service.Start()) {
    std::fprintf(stderr, "the message service stand-in did not start\n");
    return 1;
  }
  const std::string ini = (home + "/machine.ini").toStdString();
  {
    FILE* f = std::fopen(ini.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "[SOFTWARE\\Tessary\\BridgeKit]\nPort=%d\n", service.Port());
    std::fclose(f);
  }
  setenv("OLMAR_MACHINE_INI", ini.c_str(), 1);
  qInstallMessageHandler(outputMessage);

  std::vector<std::string> args{"TransferPanel", "file-manager", "1", "1", "bench"};
  std::vector<char*> argvWindow;
  for (auto& a : args) argvWindow.push_back(&a[0]);
  argvWindow.push_back(nullptr);
  Widget window(static_cast<int>(args.size()), argvWindow.data());
  window.ReceiveDataProcessing(QString(kMarker) + "{\"fileNumber\":3,\"fileSize\":" + QString::number(kTotal) +
                               ",\"progress\":\"startTransmission\"}");
  auto* sizeText = window.findChild<QLabel*>("percentLabel_2");
  const Result product = Drive(sizeText, [&](const QString& m) { window.ReceiveDataProcessing(m); }, seconds, rate);

  QWidget bare;
  bare.resize(362, 268);
  auto* label = new QLabel(&bare);
  label->setGeometry(57, 118, 248, 18);
  bare.show();
  const Result reference = Drive(label, [&](const QString& m) {
    QString body = m;
    body.remove(kMarker);
    const QJsonObject o = QJsonDocument::fromJson(body.toUtf8()).object();
    label->setText(QString::number(o.value("fileProportion").toDouble() / 1048576.0, 'f', 2) + " MB");
  }, seconds, rate);

  std::printf("%d messages a second for %d s, log on, offscreen\n", rate, seconds);
  Print("window", product);
  Print("bare loop", reference);
  std::printf("p99 ratio window/bare %.2f; rate ratio %.3f\n", reference.p99 > 0 ? product.p99 / reference.p99 : 0.0,
              reference.rate > 0 ? product.rate / reference.rate : 0.0);
  const bool held = product.lastBacklog <= std::max<long>(2, rate / 100) && product.rate >= 0.98 * rate;
  std::printf("target: backlog held %s, p99 <= %.0f ms %s\n", held ? "yes" : "NO", kTargetP99Ms,
              product.p99 <= kTargetP99Ms ? "yes" : "NO");
  QDir(home).removeRecursively();
  return 0;
}
