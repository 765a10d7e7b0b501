/*
 * Offers free functions over POCO for file queries, child processes, time stamps, digests and
 * device ids. Work that can throw is mostly passed as a lambda to Guarded, so a failure reaches
 * the caller only as the fallback value, which can equal a genuine result such as size 0. The
 * functions build on one another: FileIsExist gates hashing, reading and renaming, SyncCallProcess
 * carries the process checks, and ReadMachineSetting supplies the data folder and the version.
 * Calls share no mutable state and need no set order.
 */
#include "base/PocoCommon.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <regex>

#include <Poco/AutoPtr.h>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/DigestStream.h>
#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/LocalDateTime.h>
#include <Poco/MD5Engine.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/Random.h>
#include <Poco/SHA2Engine.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timestamp.h>
#include <Poco/UUIDGenerator.h>
#include <Poco/Util/IniFileConfiguration.h>

#include "base/BaseHeader.h"
#include "base/Clock/LocalTime.h"
#include "base/CommonTool.h"
#include "base/MachineSettings.h"
#include "base/Split.h"
#include "platform/ChildProcess.h"
#include "platform/ExecutablePath.h"
#include "platform/HomeFolder.h"

namespace PocoCommon {

namespace {

// errno is copied first because writing to the stream may change it. It holds whatever the last
// failing library call left there, which need not belong to the exception being handled.
void PrintUnknown() {
  int err = errno;
  std::cout << "Unknown exception,eCode:" << err << ",desc:" << std::strerror(err) << std::endl;
}

// Runs body; a failure of any kind prints its one line and gives onFailure.
template <typename R, typename F>
R Guarded(R onFailure, F&& body) {
  // The order of handlers matters: Poco::Exception derives from std::exception, so the second
  // handler would otherwise take it and print what(), which lacks the message that displayText()
  // adds.
  try {
    return body();
  } catch (const Poco::Exception& e) {
    std::cout << "Poco exception: " << e.displayText() << std::endl;
  } catch (const std::exception& e) {
    std::cout << "Std exception: " << e.what() << std::endl;
  } catch (...) {
    PrintUnknown();
  }
  return onFailure;
}

// An absent ini gives an empty string without a printed line, while a missing key makes getString
// throw and is reported by Guarded. Callers see an empty string in both cases. The part of the key
// before the dot is the ini section, so "SOFTWARE\Tessary.Version" reads Version under
// [SOFTWARE\Tessary].
std::string ReadMachineSetting(const std::string& key) {
  if (SystemTool::MachineIniAbsent()) return std::string();
  return Guarded(std::string(), [&]() {
    const std::string path = SystemTool::MachineIniPath();
    // The ini reader never ends on a folder (its reads fail without reaching the end).
    if (!Poco::File(path).isFile()) throw Poco::FileException("not a regular file", path);
    // AutoPtr takes over the reference the new object starts with, so the configuration is
    // released even when getString throws.
    Poco::AutoPtr<Poco::Util::IniFileConfiguration> config(new Poco::Util::IniFileConfiguration(path));
    return config->getString(key);
  });
}

// Writes from out[0] on, lowest byte first, whatever the byte order of the machine: 0x0102 in 2
// bytes becomes 02 01. The buffer must hold that many bytes, and the count must not exceed 8,
// since shifting a 64-bit value by 64 is undefined.
void AppendLittleEndian(unsigned char* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

}  // namespace

// ---- files and folders ----

int64_t GetFileSize(const std::string& path) {
  if (path.empty()) return 0;
  // The lambda names its return type because it returns both a plain 0 and an int64_t, which type
  // deduction would reject.
  return Guarded<int64_t>(0, [&]() -> int64_t {
    Poco::File file(path);
    if (!file.exists() || !file.isFile()) return 0;
    return static_cast<int64_t>(file.getSize());
  });
}

int64_t GetFileCreateTime(const std::string& path) {
  if (path.empty()) return 0;
  return Guarded<int64_t>(0, [&]() -> int64_t {
    Poco::File file(path);
    if (!file.exists() || !file.isFile()) return 0;
    // Microseconds since 1970 cut to milliseconds: 1700000000123456 becomes 1700000000123.
    return file.created().epochMicroseconds() / 1000;
  });
}

int64_t GetFileModifyTime(const std::string& path) {
  if (path.empty()) return 0;
  return Guarded<int64_t>(0, [&]() -> int64_t {
    Poco::File file(path);
    if (!file.exists() || !file.isFile()) return 0;
    return file.getLastModified().epochMicroseconds() / 1000;
  });
}

// True for a regular file only; a folder at that path gives false.
bool FileIsExist(const std::string& path) {
  if (path.empty()) return false;
  return Guarded(false, [&]() {
    Poco::File file(path);
    return file.exists() && file.isFile();
  });
}

// True for a folder only, so it is the counterpart of FileIsExist and not a test for either kind.
bool PathIsExist(const std::string& path) {
  if (path.empty()) return false;
  return Guarded(false, [&]() {
    Poco::File file(path);
    return file.exists() && file.isDirectory();
  });
}

std::string GetFileMD5(const std::string& path) {
  if (!FileIsExist(path)) return OLMAR_EMPTY_STRING;
  return Guarded(OLMAR_EMPTY_STRING, [&]() {
    Poco::MD5Engine md5;
    Poco::DigestOutputStream digest(md5);
    Poco::FileInputStream in(path);
    Poco::StreamCopier::copyStream(in, digest);
    // Closing flushes the bytes still buffered in the stream into the engine. Without it the
    // digest would miss the end of the file.
    digest.close();
    return Poco::DigestEngine::digestToHex(md5.digest());
  });
}

// The text is collected outside the lambda and the result of Guarded is dropped, so whatever was
// copied before an exception is still returned.
std::string GetFileContent(const std::string& path) {
  std::string content;
  if (path.empty()) return content;
  Guarded(false, [&]() {
    if (!FileIsExist(path)) return false;
    Poco::FileInputStream in(path);
    Poco::StreamCopier::copyToString(in, content);
    return true;
  });
  return content;
}

// An empty path or an absent file counts as success, because nothing is left to remove.
bool RemoveFile(const std::string& path) {
  if (path.empty()) return true;
  return Guarded(false, [&]() {
    Poco::File file(path);
    // The argument true makes the removal recursive: a path naming a folder deletes everything
    // below it.
    if (file.exists()) file.remove(true);
    return true;
  });
}

// The source is checked first, so a missing file gives false even when both names are equal. The
// names are compared as text; "a" and "./a" go on to renameTo.
bool RenameFile(const std::string& source, const std::string& target) {
  if (!FileIsExist(source)) return false;
  if (source == target) return true;
  return Guarded(false, [&]() {
    Poco::File(source).renameTo(target);
    return true;
  });
}

bool CreateDir(const std::string& path) {
  if (path.empty()) return false;
  return Guarded(false, [&]() {
    if (!PathIsExist(path)) {
      Poco::File(path).createDirectories();
      // createDirectories is silent when a file already holds the path.
      if (!PathIsExist(path)) throw Poco::FileExistsException(path);
    }
    return true;
  });
}

// Tests only that the source exists, not that it is a regular file, so a folder is passed to
// copyTo as well. A missing source returns false without a printed line.
bool CopyFile(const std::string& source, const std::string& target) {
  if (source.empty()) return false;
  return Guarded(false, [&]() {
    Poco::File file(source);
    if (!file.exists()) return false;
    file.copyTo(target);
    return true;
  });
}

// Probes by renaming the file to its own name. The fallback is true, so any exception from the
// rename is reported as occupied, while a missing file is reported as free.
bool FileIsOccupy(const std::string& path) {
  if (!FileIsExist(path)) return false;
  return Guarded(true, [&]() {
    Poco::File(path).renameTo(path);
    return false;
  });
}

// Empty text returns early because makeAbsolute would turn it into the working folder. With /work
// as that folder, "logs/a.txt" becomes "/work/logs/a.txt".
std::string FormatPathFile(const std::string& path) {
  if (path.empty()) return std::string();
  Poco::Path p(path);
  p.makeAbsolute();
  std::string out = p.toString();
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// ---- processes ----

bool SyncCallProcess(const std::string& command, const std::vector<std::string>& args, std::string& output) {
  output.clear();
  return Guarded(false, [&]() {
    Poco::Pipe outPipe;
    // Only standard output is piped; the null pipes leave the child with the input and error
    // streams of this process.
    Poco::ProcessHandle handle = Poco::Process::launch(command, args, nullptr, &outPipe, nullptr);
    Poco::PipeInputStream in(outPipe);
    // The pipe is read to its end before waiting. In the other order a child that fills the pipe
    // would block on writing while this process blocks on its exit.
    Poco::StreamCopier::copyToString(in, output);
    // A non-zero exit code gives false but leaves the captured text in output.
    return handle.wait() == 0;
  });
}

bool AsyncCallProcess(const std::string& command, const std::vector<std::string>& args) {
  return Guarded(false, [&]() {
    // Detached, so that the ended program is reaped by the system and leaves no zombie behind.
    int err = platform::StartDetached(command, args, true, false);
    // The error number is raised as an exception so that Guarded prints it. A true result means
    // only that the program was started; its exit code is not seen.
    if (err != 0) throw Poco::SystemException("cannot start " + command, std::strerror(err), err);
    return true;
  });
}

bool ProcessIsExistByName(const std::string& name) {
  std::string output;
  // The exit result is ignored, and empty output stands for failure. The name is then sought
  // anywhere in a line, arguments included, so "ssh" also finds "sshd".
  SyncCallProcess("ps", {"aux"}, output);
  if (output.empty()) return false;
  std::vector<std::string> lines;
  StringUtil::Split(output, "\n", lines);
  for (const std::string& line : lines)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

bool ProcessIsExistByPID(int pid) {
  // 0 and negative numbers name process groups for kill, not a process.
  if (pid <= 0) return false;
  std::string output;
  // Signal 0 delivers nothing and only checks the target. kill also fails when the caller may not
  // signal the process, so false does not prove that the pid is free.
  return SyncCallProcess("kill", {"-0", std::to_string(pid)}, output);
}

// Keeps the final slash so that a file name can be appended directly: "/opt/app/tool" gives
// "/opt/app/".
std::string GetModulePath() {
  std::string path = platform::ExecutablePath(1024);
  std::string::size_type pos = path.rfind('/');
  if (path.empty() || pos == std::string::npos) return OLMAR_EMPTY_STRING;
  return path.substr(0, pos + 1);
}

// ---- time ----

std::string GetTimestampStr() { return std::to_string(GetMillTimestamp()); }

int64_t GetMillTimestamp() { return Poco::Timestamp().epochMicroseconds() / 1000; }

int64_t GetSecTimestamp() { return static_cast<int64_t>(Poco::Timestamp().epochTime()); }

// Reads the text as local time and returns milliseconds as digits. Text that does not parse yields
// the current time, so the caller cannot detect the failure from the result.
std::string LocalTimeToTimestamp(const std::string& localTime) {
  std::string result;
  bool ok = Guarded(false, [&]() {
    // The date parser skips what it does not recognise; only the sortable layout is a time here.
    static const std::regex layout("\\s*\\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}\\s*");
    if (!std::regex_match(localTime, layout)) throw Poco::SyntaxException("Unable to parse date/time", localTime);
    int tzd = 0;
    Poco::DateTime parsed = Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, localTime, tzd);
    struct tm fields;
    std::memset(&fields, 0, sizeof fields);
    // struct tm counts years from 1900 and months from 0: 2024-03-05 is stored as 124, 2, 5.
    fields.tm_year = parsed.year() - 1900;
    fields.tm_mon = parsed.month() - 1;
    fields.tm_mday = parsed.day();
    fields.tm_hour = parsed.hour();
    fields.tm_min = parsed.minute();
    fields.tm_sec = parsed.second();
    // Let mktime decide whether daylight saving applies on that date.
    fields.tm_isdst = -1;
    std::time_t secs = SystemTool::Clock::SecondsOfLocal(fields);
    // Seconds become milliseconds by appending three zeros: 1700000000 gives "1700000000000".
    result = std::to_string(static_cast<long long>(secs)) + "000";
    return true;
  });
  return ok ? result : GetTimestampStr();
}

// Right-pads the stamp to 16 digits, so seconds, milliseconds and microseconds are all read as
// microseconds: "1700000000" and "1700000000000" both become 1700000000000000. This relies on a
// seconds part of ten digits. An empty stamp becomes zero, the start of 1970.
std::string TimestampToTime(const std::string& stamp, const std::string& pattern) {
  std::string micro = stamp;
  while (micro.size() < 16) micro += '0';
  Poco::UInt64 us = Poco::NumberParser::parseUnsigned64(micro, ',');
  Poco::LocalDateTime local{Poco::DateTime(Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(us)))};
  return Poco::DateTimeFormatter::format(local, pattern);
}

std::string GetLocalDateTime(const std::string& pattern) {
  return Poco::DateTimeFormatter::format(Poco::LocalDateTime(), pattern);
}

// ---- identifiers and settings ----

std::string GetMacAddress() {
  return Guarded(OLMAR_EMPTY_STRING, [&]() {
    Poco::Environment::NodeId id;
    Poco::Environment::nodeId(id);
    // An id made up of zero bytes is treated as no address.
    bool any = false;
    for (unsigned char b : id) any = any || b != 0;
    if (!any) return OLMAR_EMPTY_STRING;
    return Poco::Environment::nodeId();
  });
}

// Hashes 12 bytes, 4 from the random number and 8 from the current microseconds, into 32
// hexadecimal characters. The buffer can be reused because update has consumed the first 4 bytes
// before they are overwritten.
std::string CreateNonce() {
  Poco::Random random(256);
  random.seed();
  Poco::UInt32 number = random.next();
  unsigned char bytes[8];
  Poco::MD5Engine md5;
  AppendLittleEndian(bytes, number, 4);
  md5.update(bytes, 4);
  AppendLittleEndian(bytes, static_cast<uint64_t>(Poco::Timestamp().epochMicroseconds()), 8);
  md5.update(bytes, 8);
  return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string CreateGUID() {
  // Time-based; falls back to a random UUID where the machine has no hardware address.
  std::string text = Poco::UUIDGenerator::defaultGenerator().createOne().toString();
  std::string out;
  for (char c : text)
    if (c != '-') out += c;
  return out;
}

std::string GetSystemDeviceId() {
  std::string id;
  SystemTool::CommonTool::GetMacSystemDeviceId(id);
  return id;
}

std::string GetMainboardSN() { return SystemTool::CommonTool::GetMainboardSN(); }

// Normalises the device id, hashes it with SHA-256 and appends the mainboard number unhashed. "="
// is dropped before trimming, so " Ab1= " becomes "ab1". An empty id is hashed like any other.
// Changing any of these steps changes the identifier of every machine whose id they touch.
std::string GetFrameDeviceId() {
  std::string id = GetSystemDeviceId();
  std::string cleaned;
  for (char c : id) {
    if (c == '=') continue;
    cleaned += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const char* ws = " \t\r\n\v\f";
  std::string::size_type b = cleaned.find_first_not_of(ws);
  std::string::size_type e = cleaned.find_last_not_of(ws);
  cleaned = (b == std::string::npos) ? std::string() : cleaned.substr(b, e - b + 1);
  Poco::SHA2Engine sha(Poco::SHA2Engine::SHA_256);
  sha.update(cleaned);
  return Poco::DigestEngine::digestToHex(sha.digest()) + GetMainboardSN();
}

// A configured folder is returned exactly as written; only the fallback is sure to end with a
// slash.
std::string GetAppDataDir() {
  std::string dir = ReadMachineSetting("SOFTWARE\\Tessary.AppData");
  if (!dir.empty()) return dir;
  // The data home of the user as the product lays it out on its home platform.
  std::string home = platform::HomeFolder().HomeDir();
  if (home.empty()) return std::string();
  return home + "/Library/Application Support/";
}

std::string GetClientVersion() {
  std::string version = ReadMachineSetting("SOFTWARE\\Tessary.Version");
  return version.empty() ? std::string("3.0.0") : version;
}

std::string GetStrMD5(const void* data, long long length) {
  // The sign must be tested before the cast below, since a negative length would become a huge
  // size_t.
  if (data == nullptr || length <= 0) return std::string();
  Poco::MD5Engine md5;
  md5.update(data, static_cast<std::size_t>(length));
  return Poco::DigestEngine::digestToHex(md5.digest());
}

// ---- SQL texts ----

std::string FormatSQLText(const std::string& text) { return SystemTool::SqlText::Quote(text); }

}  // namespace PocoCommon
