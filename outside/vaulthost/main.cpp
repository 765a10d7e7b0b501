// vaulthost: a stand-in for the suite program that loads the backup library. Loads
// libVaultKit.dylib from its own folder and drives IVaultKit from a script or standard input, one
// call per line; every callback text is printed on its own line as it arrives.
//
//   vaulthost [--script FILE]
//
// Lines: initlog [dir] | configure <device> <ip> <port> <savePath> <auto 0|1> <mode> |
// change <device> <savePath> <auto 0|1> <ip> <port> <mode> | start | cancel | progress | report |
// stop | sleep <ms> | wait <text> [ms] | # comment. In change, "-" is an empty text and -1 keeps the
// port or mode. Exits non-zero when the library cannot be loaded or a wait timed out.
#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/SDK/Include/IVaultKit.h"
#include "base/CommonTool.h"
#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"

namespace {

constexpr const char* kLibraryName = "libVaultKit.dylib";
constexpr const char* kModuleName = "TAlbum";
constexpr int kDefaultWaitMs = 10000;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kQuietWaitMs = 3000;
constexpr int kNotedWaitMs = 20000;
constexpr int kWaitNoteMs = 10000;

std::mutex g_lock;
std::condition_variable g_arrived;
std::vector<std::string> g_texts;
std::size_t g_waitFrom = 0;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::cout << line << std::endl;
}

// The library's callback: may run on any of its threads.
void OnMessage(std::string text) {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    std::cout << text << std::endl;
    g_texts.push_back(std::move(text));
  }
  g_arrived.notify_all();
}

// Waits for a text received since the last successful wait that contains `piece`. Each text is
// looked at once, so a long run's thousands of progress texts cost no rescans, and the library's
// callback never waits long for the lock.
bool WaitFor(const std::string& piece, int ms) {
  std::unique_lock<std::mutex> lock(g_lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::size_t next = g_waitFrom;
  const auto found = [&] {
    for (; next < g_texts.size(); ++next) {
      if (g_texts[next].find(piece) != std::string::npos) {
        g_waitFrom = next + 1;
        return true;
      }
    }
    return false;
  };
  // Looks once more after the time-out: a text may have arrived with it.
  return g_arrived.wait_until(lock, deadline, found);
}

bool ToInt(const std::string& text, int& value) {
  try {
    std::size_t used = 0;
    const long v = std::stol(text, &used);
    if (used != text.size() || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ToSwitch(const std::string& text, bool& value) {
  if (text == "1" || text == "true") value = true;
  else if (text == "0" || text == "false") value = false;
  else return false;
  return true;
}

std::string TextArg(const std::string& word) { return word == "-" ? std::string() : word; }

const char* Bool(bool b) { return b ? "true" : "false"; }

// Runs one line; false when the line is refused or a wait timed out.
bool RunLine(IVaultKit& kit, const std::string& line) {
  const std::vector<std::string> w = SystemTool::CommonTool::SplitCommandLine(line);
  if (w.empty() || w[0][0] == '#') return true;
  const std::string& cmd = w[0];
  if (cmd == "initlog" && w.size() <= 2) {
    kit.InitLog(w.size() == 2 ? w[1] : std::string());
    Print("initlog");
    return true;
  }
  if (cmd == "configure" && w.size() == 7) {
    int port = 0, mode = 0;
    bool on = false;
    if (!ToInt(w[3], port) || !ToSwitch(w[5], on) || !ToInt(w[6], mode)) {
      Print("vaulthost: bad arguments: " + line);
      return false;
    }
    const bool ok = kit.Configure(TextArg(w[1]), TextArg(w[2]), port, TextArg(w[4]), on, OnMessage, mode);
    Print(std::string("configure -> ") + Bool(ok));
    return true;
  }
  if (cmd == "change" && w.size() == 7) {
    int port = 0, mode = 0;
    bool on = false;
    if (!ToSwitch(w[3], on) || !ToInt(w[5], port) || !ToInt(w[6], mode)) {
      Print("vaulthost: bad arguments: " + line);
      return false;
    }
    std::string device = TextArg(w[1]);
    kit.ChangeConfigure(kModuleName, device, TextArg(w[2]), on, TextArg(w[4]), port, mode);
    Print("change");
    return true;
  }
  if (w.size() == 1) {
    if (cmd == "start") {
      kit.StartJob(kModuleName, "");
      Print("start");
      return true;
    }
    if (cmd == "cancel") {
      kit.CancelJob(kModuleName, "");
      Print("cancel");
      return true;
    }
    if (cmd == "progress") {
      Print(std::string("progress -> ") + Bool(kit.GetBackupProcess(kModuleName, "")));
      return true;
    }
    if (cmd == "report") {
      Print(std::string("report -> ") + Bool(kit.GetBackupReport(kModuleName, "")));
      return true;
    }
    if (cmd == "stop") {
      Print(std::string("stop -> ") + Bool(kit.Stop()));
      return true;
    }
  }
  if (cmd == "sleep" && w.size() == 2) {
    int ms = 0;
    if (!ToInt(w[1], ms) || ms < 0) {
      Print("vaulthost: bad arguments: " + line);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  if (cmd == "wait" && (w.size() == 2 || w.size() == 3)) {
    int ms = kDefaultWaitMs;
    if (w.size() == 3 && (!ToInt(w[2], ms) || ms < 0)) {
      Print("vaulthost: bad arguments: " + line);
      return false;
    }
    // Shown as the callback texts read once unquoted: wait "status":4 for wait \"status\":4.
    std::string shown = w[1];
    for (std::string::size_type at = shown.find("\\\""); at != std::string::npos; at = shown.find("\\\"", at + 1))
      shown.erase(at, 1);
    // A long wait says what it waits for first, and one over 20 s how long it has waited, every 10 s.
    if (ms > kQuietWaitMs) Print("wait " + shown + ": waiting, at most " + std::to_string((ms + 500) / 1000) + " s");
    bool ok = false;
    for (int waited = 0; !ok && waited < ms;) {
      const int slice = ms > kNotedWaitMs ? std::min(kWaitNoteMs, ms - waited) : ms;
      ok = WaitFor(w[1], slice);
      waited += slice;
      if (!ok && waited < ms)
        Print("wait " + shown + ": still waiting, " + std::to_string(waited / 1000) + " s of at most " +
              std::to_string((ms + 500) / 1000) + " s");
    }
    if (ms == 0) ok = WaitFor(w[1], 0);
    Print("wait " + shown + (ok ? ": ok" : ": timed out"));
    return ok;
  }
  Print("vaulthost: unknown command: " + line);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scriptPath;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) {
      scriptPath = argv[++i];
    } else {
      std::cerr << "usage: vaulthost [--script FILE]" << std::endl;
      return kExitUsage;
    }
  }
  std::ifstream script;
  if (!scriptPath.empty()) {
    script.open(scriptPath);
    if (!script) {
      std::cerr << "vaulthost: cannot read script " << scriptPath << std::endl;
      return kExitUsage;
    }
  }
  std::istream& in = scriptPath.empty() ? std::cin : script;

  int rc = 0;
  {
    const std::string path = SystemTool::IO::Directory::GetExcutableDirectory() + kLibraryName;
    SystemTool::ModuleLoader<IVaultKit> loader(path);
    if (!loader.m_module) {
      std::cerr << "vaulthost: cannot load " << path << ": " << loader.m_errorText << std::endl;
      return kExitFailure;
    }
    Print(std::string("vaulthost: loaded ") + kLibraryName);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!RunLine(*loader.m_module, line)) rc = kExitFailure;
    }
    Print("vaulthost: end of input");
    loader.m_module->Stop();
  }
  Print("vaulthost: done");
  return rc;
}
