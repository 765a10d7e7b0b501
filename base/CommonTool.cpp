/*
 * Gathers helpers for processes, text, sleeping, system facts and machine settings, asking the
 * platform layer for what only the system knows. The registry-style calls all end in one ini file,
 * and the current-user variants use the same entries as the local-machine ones. Failures mostly
 * show as false or an empty text, but StartProcess throws when a program cannot be started.
 * Several system facts are built from the text and settings helpers here, so a change to Split,
 * Replace or the ini readers reaches them too.
 */
#include "base/CommonTool.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <locale>
#include <system_error>

#include "base/Clock/DateTime.h"
#include "base/IO/File.h"
#include "base/IO/Ini.h"
#include "base/MachineSettings.h"
#include "platform/BootTime.h"
#include "platform/ChildProcess.h"
#include "platform/DeviceIdentity.h"
#include "platform/ExecutablePath.h"
#include "platform/HomeFolder.h"
#include "platform/OsVersion.h"
#include "platform/Reachability.h"

namespace SystemTool {

namespace {

const char* const kWhiteSpace = " \t\r\n\v\f";

// In place, through the ctype facet of the global locale.
template <typename Char>
bool FoldCase(std::basic_string<Char>& text, bool upper) {
  if (text.empty()) return true;
  const std::ctype<Char>& facet = std::use_facet<std::ctype<Char>>(std::locale());
  // The facet maps one Char to one Char, so the length never changes. In a std::string each byte
  // is folded by itself, not as part of a multi-byte character.
  if (upper)
    facet.toupper(&text[0], &text[0] + text.size());
  else
    facet.tolower(&text[0], &text[0] + text.size());
  return true;
}
const char* const kTessarySection = "SOFTWARE\\Tessary";
const char* const kKnownDllsSection = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs";
// Handed out when the platform has no UUID: callers need a non-empty id of the usual shape.
const char* const kNoDeviceUuid = "00000000-0000-0000-0000-000000000000";

std::string TrimWhite(const std::string& text) {
  std::string::size_type b = text.find_first_not_of(kWhiteSpace);
  // No match means the text is empty or all white space; past this point both ends exist. For "
  // ab " the ends are 2 and 3, giving length 2.
  if (b == std::string::npos) return std::string();
  std::string::size_type e = text.find_last_not_of(kWhiteSpace);
  return text.substr(b, e - b + 1);
}

void SleepMs(long long ms) {
  if (ms <= 0) return;
  struct timespec want;
  want.tv_sec = static_cast<time_t>(ms / 1000);
  // nanosleep rejects a nanosecond part of a full second or more, so 1500 ms is split into 1 s and
  // 500000000 ns.
  want.tv_nsec = static_cast<long>((ms % 1000) * 1000000L);
  // Receives the unslept time when a signal interrupts the call; the loop then sleeps just that
  // remainder instead of starting over.
  struct timespec left;
  while (::nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

std::string PlatformUuid() {
  std::string uuid = platform::DeviceIdentity().PlatformUuid();
  return uuid.empty() ? std::string(kNoDeviceUuid) : uuid;
}

}  // namespace

// ---- NetWork ----

NetWork::NetWork() : m_target(&platform::Reachability()) {}

// The target is borrowed and never deleted here, so it must outlive this object.
NetWork::NetWork(const platform::IReachability* target) : m_target(target) {}

NetWork::~NetWork() { m_target = nullptr; }

bool NetWork::IsConnectToNet() const {
  // The edge cases differ: no target at all counts as connected, but a target whose flags cannot
  // be read counts as not connected.
  if (m_target == nullptr) return true;
  std::uint32_t flags = 0;
  if (!m_target->ReadFlags(flags)) return false;
  if (flags & platform::IReachability::kIsLocalAddress) return true;
  // Reachable is not enough by itself: if a connection would still have to be set up first, the
  // answer is no. A local address was accepted above whatever the other flags say.
  return (flags & platform::IReachability::kReachable) && !(flags & platform::IReachability::kConnectionRequired);
}

// ---- process and thread ----

int32_t CommonTool::GetCurProcessId() { return static_cast<int32_t>(::getpid()); }

uint32_t CommonTool::GetCurThreadID() {
  // Keeps the low 32 bits of the thread handle, so 0x700001234000 becomes 0x01234000. The result
  // cannot be turned back into a pthread_t.
  return static_cast<uint32_t>(reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(::pthread_self())));
}

bool CommonTool::StartProcess(const std::string& path, const std::vector<std::string>& args, bool wait) {
  if (path.empty()) return false;
  int err;
  if (wait) {
    // Filled by RunAndWait but not passed on: true tells the caller that the program was run, not
    // how it ended.
    int status = 0;
    err = platform::RunAndWait(path, args, false, status);
  } else {
    err = platform::StartDetached(path, args, false, true);
  }
  if (err != 0) throw std::system_error(err, std::system_category(), "cannot start " + path);
  return true;
}

bool CommonTool::StopProcess(const std::string& name) {
  if (name.empty()) return false;
  platform::OutputChild child;
  if (child.Start(name, {}, true) != 0) return false;
  child.Finish(true);
  return true;
}

std::vector<std::string> CommonTool::SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (char c : line) {
    // The quote only toggles the state and stays in the word for now. An unclosed quote makes the
    // rest of the text one word.
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) {
      // Runs of blanks add no empty words, because a word is stored only once a character has been
      // seen. A bare "" does count and ends up as an empty word.
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    word += c;
    inWord = true;
  }
  if (inWord) words.push_back(word);
  // Quotes go only when they enclose the whole word: "/a b/c" loses them, while -x="1 2" keeps its
  // inner ones.
  for (std::string& w : words)
    if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
  return words;
}

bool CommonTool::GetCmdOutPut(const std::string& command, const std::vector<std::string>& args,
                              std::string& output) {
  output.clear();
  // Only the command text is split into words; the arguments go to the program as they are,
  // so a blank inside an argument cannot turn into a further argument.
  std::vector<std::string> words = SplitCommandLine(command);
  // A blank command has no program to name. This check also protects words.begin() + 1 and
  // words.front() below.
  if (words.empty()) {
    std::cout << "GetCmdOutPut" << " failed:" << ENOENT << std::endl;
    return false;
  }
  // The program name is handed to Start separately, so this list begins with the second word.
  std::vector<std::string> argv(words.begin() + 1, words.end());
  argv.insert(argv.end(), args.begin(), args.end());

  platform::OutputChild child;
  int err = child.Start(words.front(), argv, true);
  if (err != 0) {
    std::cout << "GetCmdOutPut" << " failed:" << err << std::endl;
    return false;
  }
  char buf[4096];
  long n;
  // A count of zero ends the output and a negative one is an error. Line feeds are dropped without
  // a substitute, so "a\nb\n" arrives as "ab"; carriage returns stay.
  while ((n = child.Read(buf, sizeof buf)) > 0) {
    for (long i = 0; i < n; ++i)
      if (buf[i] != '\n') output += buf[i];
  }
  if (n < 0) {
    // Saved before Finish, whose own system calls may overwrite errno. The output read so far
    // stays in the caller's string.
    int readErr = errno;
    child.Finish(true);
    std::cout << "GetCmdOutPut" << " failed:" << readErr << std::endl;
    return false;
  }
  child.Finish(true);
  return true;
}

// ---- texts ----

bool CommonTool::Split(const std::string& text, const std::string& separators, std::vector<std::string>& pieces) {
  pieces.clear();
  std::string::size_type start = 0;
  // Each character of separators splits by itself. For "a,,b" start runs 0, 2, 3 and then 5, which
  // passes the size 4 and ends the loop.
  while (start <= text.size()) {
    std::string::size_type end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    // Empty stretches are skipped before trimming, not after it, so "a, ,b" gives "a", an empty
    // piece and "b".
    if (end > start) pieces.push_back(TrimWhite(text.substr(start, end - start)));
    start = end + 1;
  }
  return true;
}

std::string CommonTool::Replace(const std::string& text, const std::string& search, const std::string& replacement) {
  // An empty search text matches at every position without moving pos on, so the loop below would
  // never end.
  if (search.empty()) return text;
  std::string out;
  std::string::size_type pos = 0;
  std::string::size_type hit;
  while ((hit = text.find(search, pos)) != std::string::npos) {
    out.append(text, pos, hit - pos);
    out += replacement;
    // Continues behind the hit in the source text, so replacements are not searched again and
    // matches do not overlap: replacing "aa" by "b" in "aaa" gives "ba".
    pos = hit + search.size();
  }
  out.append(text, pos, std::string::npos);
  return out;
}

bool CommonTool::MakeUpper(std::string& text) { return FoldCase(text, true); }

bool CommonTool::MakeUpper(std::wstring& text) { return FoldCase(text, true); }

bool CommonTool::MakeLower(std::string& text) { return FoldCase(text, false); }

bool CommonTool::MakeLower(std::wstring& text) { return FoldCase(text, false); }

// ---- sleeping ----

void CommonTool::sSleep(int seconds) { SleepMs(static_cast<long long>(seconds) * 1000); }

void CommonTool::msSleep(int milliseconds) { SleepMs(milliseconds); }

// Works in whole milliseconds: 2500 sleeps for 2 ms, and anything below 1000 returns at once.
void CommonTool::usSleep(int microseconds) { SleepMs(microseconds / 1000); }

// ---- system facts ----

bool CommonTool::IsUserAsAdmin() { return ::geteuid() == 0; }

bool CommonTool::IsConnectToNet() {
  // Built on the first call and then shared by all callers; C++ makes this initialisation
  // thread-safe.
  static NetWork network;
  return network.IsConnectToNet();
}

unsigned int CommonTool::GetSysCodePage() { return 65001; }

bool CommonTool::IsGBKSys() { return false; }

bool CommonTool::GetMacSystemDeviceId(std::string& id) {
  id = PlatformUuid();
  return true;
}

bool CommonTool::GetSysUniqueDeviceId(std::string& id) {
  id = PlatformUuid();
  // Apart from letter case, this id equals the one from GetMacSystemDeviceId, including the
  // all-zero fallback.
  MakeLower(id);
  return true;
}

std::string CommonTool::GetMainboardSN() { return TrimWhite(platform::DeviceIdentity().SerialNumber()); }

std::string CommonTool::GetUserDocumentDir() {
  std::string home = platform::HomeFolder().HomeDir();
  // Without this check an unknown home folder would yield "/Documents" at the file system root.
  if (home.empty()) return std::string();
  return home + "/Documents";
}

std::string CommonTool::GetSysBootTime() {
  std::int64_t secs = 0;
  if (!platform::BootTime().BootTime(secs)) return std::string();
  // ToString throws for dates outside the calendar's range; here that turns into an empty text.
  try {
    return Clock::DateTime::FromSTime_t(secs, Clock::DateRegion::Local).ToString("%Y-%m-%d %H:%M:%S");
  } catch (...) {
    std::cout << "GetSysBootTime" << " failed:" << errno << std::endl;
  }
  return std::string();
}

bool CommonTool::GetOsVersion(uint64_t& major, uint64_t& minor, uint64_t& patch) {
  major = minor = patch = 0;
  std::vector<std::string> pieces;
  Split(GetOSVersionString(), ".", pieces);
  auto number = [](const std::string& s) -> uint64_t { return std::strtoull(s.c_str(), nullptr, 10); };
  // "14.2" gives 14, 2 and 0. A text with no pieces or more than three leaves all the numbers at
  // 0, and the result is still true.
  if (pieces.size() >= 1 && pieces.size() <= 3) {
    major = number(pieces[0]);
    if (pieces.size() >= 2) minor = number(pieces[1]);
    if (pieces.size() == 3) patch = number(pieces[2]);
  }
  return true;
}

std::string CommonTool::GetOSVersionString() { return platform::OsVersion().VersionText(); }

std::string CommonTool::GetExeFileName() {
  std::string path = Replace(platform::ExecutablePath(1024), "\\", "/");
  std::string::size_type pos = path.rfind('/');
  // A path without a slash gives an empty name, not the whole path.
  if (pos == std::string::npos) return std::string();
  return path.substr(pos + 1);
}

bool CommonTool::DefenseDllForSystem(const std::string& name, const std::string& value) {
  return WriteLocalMachineReg(kKnownDllsSection, name, value);
}

// ---- machine settings ----

bool CommonTool::ReadLocalMachineReg(const std::string& section, const std::string& key, std::string& value) {
  if (section.empty() || key.empty()) return false;
  // With no settings file the caller's value is left untouched, so a default stored in it
  // beforehand survives.
  if (MachineIniAbsent()) return false;
  IO::Ini ini;
  ini.Configure(MachineIniPath());
  ini.SetQuietWhenAbsent(true);  // machine settings are optional: their defaults apply
  return ini.GetKey(section, key, value);
}

bool CommonTool::ReadLocalMachineReg(const std::string& section, const std::string& key, int& value) {
  if (section.empty() || key.empty()) return false;
  if (MachineIniAbsent()) return false;
  IO::Ini ini;
  ini.Configure(MachineIniPath());
  ini.SetQuietWhenAbsent(true);  // machine settings are optional: their defaults apply
  return ini.GetKey(section, key, value);
}

bool CommonTool::WriteLocalMachineReg(const std::string& section, const std::string& key, const std::string& value) {
  if (section.empty() || key.empty()) return false;
  IO::Ini ini;
  ini.Configure(MachineIniPath());
  return ini.SetKey(section, key, value);
}

bool CommonTool::WriteLocalMachineReg(const std::string& section, const std::string& key, int value) {
  if (section.empty() || key.empty()) return false;
  IO::Ini ini;
  ini.Configure(MachineIniPath());
  return ini.SetKey(section, key, value);
}

bool CommonTool::ReadCurrentUserReg(const std::string& section, const std::string& key, std::string& value) {
  // User and machine settings share one store: a value written through either pair is seen and
  // overwritten through the other.
  return ReadLocalMachineReg(section, key, value);
}

bool CommonTool::ReadCurrentUserReg(const std::string& section, const std::string& key, int& value) {
  return ReadLocalMachineReg(section, key, value);
}

bool CommonTool::WriteCurrentUserReg(const std::string& section, const std::string& key, const std::string& value) {
  return WriteLocalMachineReg(section, key, value);
}

bool CommonTool::WriteCurrentUserReg(const std::string& section, const std::string& key, int value) {
  return WriteLocalMachineReg(section, key, value);
}

std::string CommonTool::GetUserDataDir() {
  std::string dir;
  // A configured folder that does not exist is passed over silently in favour of the home folder.
  if (ReadLocalMachineReg(kTessarySection, "AppData", dir) && IO::File::IsExisted(dir)) return dir;
  std::string home = platform::HomeFolder().HomeDir();
  if (home.empty()) return std::string();
  return home + "/Library/Application Support";
}

}  // namespace SystemTool
