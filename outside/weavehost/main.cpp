// weavehost: a stand-in for the suite's host service. Loads the plug-ins named on the command line,
// hands them a recording controller and the real logger, feeds them JSON commands from a script
// or standard input, prints every controller call, and stops them cleanly at the end of the input
// or on SIGINT/SIGTERM.
//
//   weavehost [--script FILE] [--user FILE] [--set key=value]... [module ...]
//
// The usage-reporting plug-in (libUsageTally.dylib) is driven through its own interface: it gets
// every script line too, and each usage-event text a plug-in reports goes to its Log. The
// configuration plug-in (libParamDepot.dylib) answers the polling-interval question while it is
// loaded.
//
// Without any argument it runs libMemoWeave.dylib with the demo script and user file shipped
// beside it. Script lines: a JSON command (to every plug-in), "@<id> <JSON>" (to one module id),
// "@push <JSON>" (to the push bridge only),
// "sleep <ms>", "wait <text> [ms]" (until a window message contains the text), "wait-report <text> [ms]"
// (until a usage-event text does), "pause", "resume",
// "#" comments.
#include <poll.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/IO/Directory.h"
#include "base/IO/ILogger.h"
#include "base/ModuleLoader.h"
#include "base/Sync/IReport.h"
#include "base/Sync/IServiceConfig.h"
#include "base/Sync/ISyncPush.h"
#include "base/Sync/ISyncSubModule.h"
#include "outside/weavehost/RecordingController.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

volatile std::sig_atomic_t g_quit = 0;

void OnSignal(int) { g_quit = 1; }

// The address build's leak check at exit symbolizes what it finds (the logger's thread-local block
// of the main thread, which its standard suppressions cover) and, the first time, reads every
// loaded library's file and link names into fresh buffers. At exit, after the plug-ins and their
// modules are unloaded, such a buffer can lie on memory the sanitizer still marks as a global's
// red zone: its readlink check then reports a global-buffer-overflow, and that report waits for
// the symbolizer it is called from, so the host hangs instead of exiting. Symbolizing once at
// start does that reading while the address space is as the program began.
void SetUpSanitizerSymbolizer() {
#if defined(__SANITIZE_ADDRESS__)
  char where[256];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&OnSignal), "%p %F", where, sizeof where);
#endif
}

std::mutex g_printMutex;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_printMutex);
  std::cout << line << std::endl;
}

struct Plugin {
  std::string name;
  int moduleId = -1;
  std::unique_ptr<SystemTool::ModuleLoader<ISyncSubModule>> loader;
  std::unique_ptr<SystemTool::ModuleLoader<IReport>> reportLoader;
  ISyncSubModule* module() const { return loader ? loader->m_module : nullptr; }
  IReport* report() const { return reportLoader ? reportLoader->m_module : nullptr; }
  bool loaded() const { return module() || report(); }
  bool Pause() const { return module() ? module()->Pause() : report()->Pause(); }
  bool Resume() const { return module() ? module()->Resume() : report()->Resume(); }
  bool Stop() const { return module() ? module()->Stop() : report()->Stop(); }
  bool Receive(const std::string& msg) const {
    if (module()) return module()->Receive(msg);
    std::string text = msg;
    return report()->Receive(text);
  }
};

bool IsReportingPlugin(const std::string& name) { return name.find("UsageTally") != std::string::npos; }

// The push bridge speaks its own interface: it gets every command line and relays to the others.
struct PushBridge {
  std::string name;
  std::unique_ptr<SystemTool::ModuleLoader<ISyncPush>> loader;
  ISyncPush* module() const { return loader ? loader->m_module : nullptr; }
};

bool IsPushBridge(const std::string& name) { return name.find("PushRelay") != std::string::npos; }

// The configuration plug-in answers the host's polling-interval question while it is loaded.
struct ConfigPlugin {
  std::string name;
  std::unique_ptr<SystemTool::ModuleLoader<IServiceConfig>> loader;
  IServiceConfig* module() const { return loader ? loader->m_module : nullptr; }
};

bool IsConfigPlugin(const std::string& name) { return name.find("ParamDepot") != std::string::npos; }

int ModuleIdOf(const std::string& name) {
  if (name.find("GalleryWeave") != std::string::npos) return SYNC_MODULE_ALBUM;
  if (name.find("AgendaWeave") != std::string::npos) return SYNC_MODULE_CALENDAR;
  if (name.find("MemoWeave") != std::string::npos) return SYNC_MODULE_NOTE;
  return -1;
}

std::string Trim(const std::string& s) {
  std::string::size_type b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  std::string::size_type e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool ToBool(const std::string& v) { return v == "1" || v == "true" || v == "yes" || v == "on"; }

struct HostSettings {
  SyncUserInfo user;
  bool touristSet = false;
  std::string host = "https://cloud.invalid";
  int loopTime = 60;
};

bool ApplySetting(HostSettings& s, const std::string& line) {
  std::string::size_type eq = line.find('=');
  if (eq == std::string::npos) return false;
  std::string key = Trim(line.substr(0, eq));
  std::string value = Trim(line.substr(eq + 1));
  SyncUserInfo& u = s.user;
  if (key == "openId") u.openId = value;
  else if (key == "token") u.token = value;
  else if (key == "isTourist") { u.isTourist = ToBool(value); s.touristSet = true; }
  else if (key == "databaseDir") u.databaseDir = value;
  else if (key == "storageDir") u.storageDir = value;
  else if (key == "albumSyncOn") u.albumSyncOn = ToBool(value);
  else if (key == "calendarSyncOn") u.calendarSyncOn = ToBool(value);
  else if (key == "infoSyncOn") u.infoSyncOn = ToBool(value);
  else if (key == "noteSyncOn") u.noteSyncOn = ToBool(value);
  else if (key == "reminderOn") u.reminderOn = ToBool(value);
  else if (key == "host") s.host = value;
  else if (key == "loopTime") s.loopTime = std::atoi(value.c_str());
  else return false;
  return true;
}

bool ReadSettingsFile(HostSettings& s, const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (!ApplySetting(s, line)) Print("weavehost: unknown setting ignored: " + line);
  }
  return true;
}

// Replaces a leading "~" with the home folder.
std::string ExpandHome(const std::string& path) {
  if (path.empty() || path[0] != '~') return path;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + path.substr(1);
}

class ScriptRunner {
 public:
  ScriptRunner(std::vector<Plugin>& plugins, weavehost::RecordingController& controller,
               std::vector<PushBridge>& bridges)
      : m_plugins(plugins), m_controller(controller), m_bridges(bridges) {}

  // Runs one line; false when a wait timed out.
  bool Run(const std::string& raw) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') return true;
    if (line.rfind("sleep ", 0) == 0) {
      Sleep(std::atoi(line.c_str() + 6));
      return true;
    }
    if (line.rfind("wait ", 0) == 0) return Wait(Trim(line.substr(5)), false);
    if (line.rfind("wait-report ", 0) == 0) return Wait(Trim(line.substr(12)), true);
    if (line == "pause" || line == "resume") {
      for (auto& p : m_plugins)
        if (p.loaded()) {
          bool ok = line == "pause" ? p.Pause() : p.Resume();
          Print(p.name + " " + line + " -> " + (ok ? "true" : "false"));
        }
      return true;
    }
    int target = -2;
    std::string command = line;
    bool bridgesOnly = false;
    if (line.rfind("@push ", 0) == 0) {
      bridgesOnly = true;
      command = Trim(line.substr(6));
    } else if (line[0] == '@') {
      std::string::size_type sp = line.find(' ');
      target = std::atoi(line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1).c_str());
      command = sp == std::string::npos ? std::string() : Trim(line.substr(sp + 1));
    }
    for (auto& p : m_plugins) {
      if (bridgesOnly || !p.loaded() || (target != -2 && p.moduleId != target)) continue;
      Print("> " + p.name + " Receive " + command);
      bool ok = p.Receive(command);
      Print("< " + p.name + " Receive -> " + (ok ? "true" : "false"));
    }
    for (auto& b : m_bridges) {
      if (target != -2) continue;
      Print("> " + b.name + " Receive " + command);
      bool ok = b.module()->Receive(command);
      Print("< " + b.name + " Receive -> " + (ok ? "true" : "false"));
    }
    return true;
  }

 private:
  void Sleep(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_quit && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  static constexpr int kQuietWaitMs = 3000;
  static constexpr int kNotedWaitMs = 20000;
  static constexpr int kWaitNoteMs = 10000;

  static std::string Seconds(long long ms) { return std::to_string((ms + 500) / 1000) + " s"; }

  bool Wait(const std::string& args, bool report) {
    std::string text = args;
    int timeout = 5000;
    std::string::size_type sp = args.rfind(' ');
    if (sp != std::string::npos) {
      std::string last = args.substr(sp + 1);
      if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) {
        timeout = std::atoi(last.c_str());
        text = Trim(args.substr(0, sp));
      }
    }
    const std::string name = std::string(report ? "wait-report " : "wait ") + text;
    // A long wait says what it waits for first, and one over 20 s how long it has waited, every 10 s.
    if (timeout > kQuietWaitMs) Print(name + ": waiting, at most " + Seconds(timeout));
    const auto begin = std::chrono::steady_clock::now();
    const auto end = begin + std::chrono::milliseconds(timeout);
    auto nextNote = begin + std::chrono::milliseconds(kWaitNoteMs);
    while (!g_quit) {
      if (report ? m_controller.WaitForReport(text, 50) : m_controller.WaitForText(text, 50)) {
        Print(name + ": ok");
        return true;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= end) break;
      if (timeout > kNotedWaitMs && now >= nextNote) {
        nextNote += std::chrono::milliseconds(kWaitNoteMs);
        const long long waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - begin).count();
        Print(name + ": still waiting, " + Seconds(waited) + " of at most " + Seconds(timeout));
      }
    }
    Print(name + ": timed out");
    return false;
  }

  std::vector<Plugin>& m_plugins;
  weavehost::RecordingController& m_controller;
  std::vector<PushBridge>& m_bridges;
};

// Reads lines from standard input in blocks, staying responsive to signals. A line ends at "\n"
// (a "\r" before it stays and is trimmed with the other blanks); at the end of the input a last
// line without "\n" still counts.
class StdinLineReader {
 public:
  bool Next(std::string& line) {
    line.clear();
    for (;;) {
      if (g_quit) return false;
      const char* begin = m_buffer.data() + m_start;
      const char* end = m_buffer.data() + m_end;
      if (const void* nl = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin))) {
        const char* stop = static_cast<const char*>(nl);
        line.append(begin, stop);
        m_start += static_cast<std::size_t>(stop - begin) + 1;
        return true;
      }
      line.append(begin, end);
      m_start = m_end = 0;
      if (m_eof) return !line.empty();
      Fill();
    }
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr int kPollMs = 100;

  // Waits for input (or a signal) and reads one block; a read error ends the input like its end.
  void Fill() {
    for (;;) {
      if (g_quit) return;
      pollfd pfd{STDIN_FILENO, POLLIN, 0};
      int r = ::poll(&pfd, 1, kPollMs);
      if (r < 0) {
        if (errno == EINTR) continue;
        m_eof = true;
        return;
      }
      if (r == 0) continue;
      ssize_t n = ::read(STDIN_FILENO, m_buffer.data(), m_buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        m_eof = true;
        return;
      }
      m_end = static_cast<std::size_t>(n);
      return;
    }
  }

  std::vector<char> m_buffer = std::vector<char>(kBlockSize);
  std::size_t m_start = 0;
  std::size_t m_end = 0;
  bool m_eof = false;
};

void Usage() {
  std::cout << "usage: weavehost [--script FILE] [--user FILE] [--set key=value]... [module ...]\n"
               "  Loads the modules (by name from weavehost's folder, or by path), feeds them the script's\n"
               "  lines (standard input without --script) and prints every call they make on the host.\n"
               "  weavehost alone runs the tourist demo: libMemoWeave.dylib with weavehost-demo.script and\n"
               "  weavehost-demo.user beside it (database under ~/.weavehost/demo/db/).\n"
               "  --user FILE, --set key=value: the user record; keys: openId token isTourist databaseDir\n"
               "            storageDir noteSyncOn albumSyncOn calendarSyncOn infoSyncOn reminderOn host loopTime\n"
               "  script lines: a JSON command (to every module), @<module id> <JSON>, @push <JSON>,\n"
               "            wait <text> [ms] (a window message), wait-report <text> [ms] (a usage event),\n"
               "            sleep <ms>, pause, resume, # comment\n";
}

// What a module is to the host, in the words of the sync module ids' own names.
std::string ModuleWords(int moduleId) {
  struct Named {
    int id;
    const char* name;
  };
#define OLMAR_MODULE_NAME(id) \
  Named { id, #id }
  static const Named kNames[] = {OLMAR_MODULE_NAME(SYNC_MODULE_ALBUM), OLMAR_MODULE_NAME(SYNC_MODULE_CALENDAR),
                                 OLMAR_MODULE_NAME(SYNC_MODULE_NOTE), OLMAR_MODULE_NAME(SYNC_MODULE_INFO)};
#undef OLMAR_MODULE_NAME
  for (const Named& n : kNames)
    if (n.id == moduleId) {
      std::string words = n.name + std::string("SYNC_MODULE_").size();
      for (char& c : words) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return " the " + words + " sync module";
    }
  return " no sync module id: it gets every command line and every usage event";
}

}  // namespace

int main(int argc, char** argv) {
  SetUpSanitizerSymbolizer();
  const std::string binDir = SystemTool::IO::Directory::GetExcutableDirectory();
  std::vector<std::string> moduleNames;
  std::string scriptPath;
  std::string userPath;
  std::vector<std::string> sets;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--script" || a == "--user" || a == "--set") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--script") scriptPath = v;
      else if (a == "--user") userPath = v;
      else sets.push_back(v);
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      Usage();
      return 2;
    } else {
      moduleNames.push_back(a);
    }
  }
  if (argc == 1) {
    moduleNames.push_back("libMemoWeave.dylib");
    scriptPath = binDir + "weavehost-demo.script";
    userPath = binDir + "weavehost-demo.user";
  }

  HostSettings settings;
  const char* home = std::getenv("HOME");
  settings.user.databaseDir = std::string(home ? home : ".") + "/.weavehost/db/";
  if (!userPath.empty() && !ReadSettingsFile(settings, userPath)) {
    std::cerr << "weavehost: cannot read user file " << userPath << std::endl;
    return 2;
  }
  for (const auto& s : sets)
    if (!ApplySetting(settings, s)) {
      std::cerr << "weavehost: unknown setting " << s << std::endl;
      return 2;
    }
  // The script is read whole before any module loads: a wrong path fails before anything starts.
  std::vector<std::string> scriptLines;
  if (!scriptPath.empty()) {
    std::ifstream in(scriptPath);
    if (!in) {
      std::cerr << "weavehost: cannot read script " << scriptPath << std::endl;
      return 2;
    }
    std::string line;
    while (std::getline(in, line)) scriptLines.push_back(line);
  }
  if (!settings.touristSet) settings.user.isTourist = settings.user.openId.empty();
  settings.user.databaseDir = ExpandHome(settings.user.databaseDir);
  settings.user.storageDir = ExpandHome(settings.user.storageDir);
  if (!settings.user.databaseDir.empty()) {
    std::string cmd = settings.user.databaseDir;
    // Plug-ins open their database in this folder; make sure it exists.
    for (std::string::size_type pos = 1; pos != std::string::npos; pos = cmd.find('/', pos + 1))
      ::mkdir(cmd.substr(0, pos).c_str(), 0755);
    ::mkdir(cmd.c_str(), 0755);
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  weavehost::RecordingController controller;
  // A usage-event text may end in a line break of its own: one line each.
  controller.SetPrinter([](const std::string& line) {
    Print("controller " + line.substr(0, line.find_last_not_of("\r\n") + 1));
  });
  controller.SetUserInfo(settings.user, true);
  controller.SetHost(settings.host);
  controller.SetLoopTime(settings.loopTime);

  SystemTool::ModuleLoader<SystemTool::IO::ILogger> logger(binDir + "libLogKeep.dylib");
  if (!logger.m_module) Print("weavehost: no logger (" + logger.m_errorText + "), plug-ins run without logs");

  std::vector<Plugin> plugins;
  std::vector<PushBridge> bridges;
  std::vector<ConfigPlugin> configs;
  int failed = 0;
  for (const auto& name : moduleNames) {
    if (IsConfigPlugin(name)) {
      ConfigPlugin c;
      c.name = name;
      c.loader.reset(
          new SystemTool::ModuleLoader<IServiceConfig>((!name.empty() && name[0] == '/') ? name : binDir + name));
      if (!c.module()) {
        Print(name + ": " + (c.loader->m_errorText.empty() ? "no module" : c.loader->m_errorText));
        ++failed;
        continue;
      }
      Print(name + ": loaded (configuration)");
      configs.push_back(std::move(c));
      continue;
    }
    if (IsPushBridge(name)) {
      PushBridge b;
      b.name = name;
      b.loader.reset(new SystemTool::ModuleLoader<ISyncPush>((!name.empty() && name[0] == '/') ? name : binDir + name));
      if (!b.module()) {
        Print(name + ": " + (b.loader->m_errorText.empty() ? "no module" : b.loader->m_errorText));
        ++failed;
        continue;
      }
      Print(name + ": loaded (push bridge)");
      bridges.push_back(std::move(b));
      continue;
    }
    Plugin p;
    p.name = name;
    p.moduleId = ModuleIdOf(name);
    std::string path = (!name.empty() && name[0] == '/') ? name : binDir + name;
    std::string error;
    if (IsReportingPlugin(name)) {
      p.reportLoader.reset(new SystemTool::ModuleLoader<IReport>(path));
      error = p.reportLoader->m_errorText;
    } else {
      p.loader.reset(new SystemTool::ModuleLoader<ISyncSubModule>(path));
      error = p.loader->m_errorText;
    }
    if (!p.loaded()) {
      Print(name + ": " + (error.empty() ? "no module" : error));
      ++failed;
      continue;
    }
    Print(name + ": loaded (module id " + std::to_string(p.moduleId) + ")," + ModuleWords(p.moduleId));
    plugins.push_back(std::move(p));
  }
  // The reporting plug-in starts first, so that no usage event of another is missed.
  for (auto& p : plugins) {
    if (!p.report()) continue;
    p.report()->Config(&controller);
    Print(p.name + ": configured");
    bool ok = p.report()->Start();
    Print(p.name + ": started -> " + (ok ? "true" : "false"));
    IReport* report = p.report();
    controller.SetReportSink([report](const std::string& event) { return report->Log(event); });
  }
  // Before the sync plug-ins, which ask it for their polling intervals.
  for (auto& c : configs) {
    c.module()->Config(&controller);
    Print(c.name + ": configured");
    bool ok = c.module()->Start();
    Print(c.name + ": started -> " + (ok ? "true" : "false"));
    IServiceConfig* config = c.module();
    controller.SetLoopTimeSource(
        [config](int pageState, int moduleId) { return config->ConvertModifyLoopStatus2RealTime(pageState, moduleId); });
  }
  for (auto& p : plugins) {
    if (!p.module()) continue;
    if (p.moduleId >= 0) controller.AttachModule(p.moduleId, p.module());
    p.module()->Config(&controller, logger.m_module);
    Print(p.name + ": configured");
    bool ok = p.module()->Start();
    Print(p.name + ": started -> " + (ok ? "true" : "false"));
  }

  // After the modules it relays to.
  for (auto& b : bridges) {
    b.module()->Config(&controller);
    Print(b.name + ": configured");
    bool ok = b.module()->Start();
    Print(b.name + ": started -> " + (ok ? "true" : "false"));
  }

  ScriptRunner runner(plugins, controller, bridges);
  int waitsFailed = 0;
  std::string line;
  if (!scriptPath.empty()) {
    for (const auto& scriptLine : scriptLines) {
      if (g_quit) break;
      if (!runner.Run(scriptLine)) ++waitsFailed;
    }
  } else if (!plugins.empty() || !bridges.empty() || !configs.empty()) {
    StdinLineReader input;
    while (input.Next(line))
      if (!runner.Run(line)) ++waitsFailed;
  }
  Print(g_quit ? "weavehost: signal, stopping" : "weavehost: end of input, stopping");

  // First, so no notice is relayed to a module that is going.
  for (auto& b : bridges) {
    bool ok = b.module()->Stop();
    Print(b.name + ": stopped -> " + (ok ? "true" : "false"));
    b.loader.reset();
    Print(b.name + ": destroyed");
  }

  // The reporting plug-in stops last: it stores what the others report while they stop.
  auto stop = [](Plugin& p) {
    bool ok = p.Stop();
    Print(p.name + ": stopped -> " + (ok ? "true" : "false"));
    p.loader.reset();  // DestoryModule, then unload
    p.reportLoader.reset();
    Print(p.name + ": destroyed");
  };
  for (auto& p : plugins) {
    if (!p.module()) continue;
    if (p.moduleId >= 0) controller.DetachModule(p.moduleId);
    stop(p);
  }
  // After the sync plug-ins that asked it; the question goes back to the host's own answer first.
  controller.SetLoopTimeSource(nullptr);
  for (auto& c : configs) {
    bool ok = c.module()->Stop();
    Print(c.name + ": stopped -> " + (ok ? "true" : "false"));
    c.loader.reset();
    Print(c.name + ": destroyed");
  }
  controller.SetReportSink(nullptr);
  for (auto& p : plugins)
    if (p.report()) stop(p);
  Print("weavehost: done");
  return (failed == 0 && waitsFailed == 0) ? 0 : 1;
}
