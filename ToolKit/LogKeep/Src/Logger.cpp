#include "ToolKit/LogKeep/Src/Logger.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "base/BSException.h"
#include "base/Clock/DateTime.h"
#include "base/CommonTool.h"
#include "base/IO/Directory.h"
#include "base/IO/File.h"
#include "base/IO/Ini.h"
#include "base/ModuleExport.h"
#include "ToolKit/LogKeep/Src/RotatingFile.h"

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;
namespace trivial = boost::log::trivial;

namespace SystemTool {
namespace IO {

namespace {

const char* const LogLeveTable[5] = {"T", "D", "I", "W", "E"};
const std::string strSystem = "MAC";
const std::string kOther = "OTHER";

// The sinks this module added, so that they leave the core with the module.
std::mutex g_sinkLock;
std::vector<boost::shared_ptr<sinks::sink>> g_sinks;

std::string Upper(const std::string& text) {
  std::string out = text;
  CommonTool::MakeUpper(out);
  return out;
}

// "\" to "/", every "//" to "/" (one pass, left to right), upper case.
std::string Normalise(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i] == '\\' ? '/' : text[i];
    out += c;
    if (c == '/' && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '\\')) ++i;
  }
  CommonTool::MakeUpper(out);
  return out;
}

// Attribute names, looked up once (each lookup by text goes through the name registry).
// Values that never change are made once too and shared by every record (they are immutable).
struct AttrNames {
  logging::attribute_name timeStamp{"TimeStamp"}, processId{"ProcessID"}, threadId{"ThreadID"},
      severity{"Severity"}, file{"File"}, module{"Module"}, function{"Function"}, line{"Line"}, level{"Level"},
      system{"System"}, message{"Message"};
  logging::attribute_value levelValue[5], severityValue[5], systemValue, processIdValue;
  AttrNames() {
    for (int i = 0; i < 5; ++i) {
      levelValue[i] = logging::attributes::make_attribute_value(std::string(LogLeveTable[i]));
      // Level 0 is written with severity info.
      severityValue[i] =
          logging::attributes::make_attribute_value(i == 0 ? trivial::info : static_cast<trivial::severity_level>(i));
    }
    systemValue = logging::attributes::make_attribute_value(strSystem);
    processIdValue = logging::attributes::make_attribute_value(logging::aux::this_process::get_id());
  }
};
const AttrNames& Names() {
  static const AttrNames names;
  return names;
}

const logging::attribute_value& ThreadIdValue() {
  thread_local const logging::attribute_value value =
      logging::attributes::make_attribute_value(logging::aux::this_thread::get_id());
  return value;
}

unsigned long long get_native_process_id(const logging::attribute_value_set& attrs) {
  auto v = attrs[Names().processId].extract<logging::process_id>();
  return v ? static_cast<unsigned long long>(v->native_id()) : 0ULL;
}

unsigned long long get_native_thread_id(const logging::attribute_value_set& attrs) {
  auto v = attrs[Names().threadId].extract<logging::thread_id>();
  return v ? static_cast<unsigned long long>(v->native_id()) : 0ULL;
}

// "TimeStamp": local time with microseconds. The local offset is looked up once a minute per
// thread (zone changes fall on whole minutes), not for every record.
class LocalClock : public logging::attribute {
  class Impl : public logging::attribute::impl {
   public:
    logging::attribute_value get_value() override {
      struct timespec now;
      ::clock_gettime(CLOCK_REALTIME, &now);
      thread_local long long cachedMinute = -1;
      thread_local long offset = 0;
      long long minute = static_cast<long long>(now.tv_sec) / 60;
      if (minute != cachedMinute) {
        std::tm tm{};
        ::localtime_r(&now.tv_sec, &tm);
        offset = tm.tm_gmtoff;
        cachedMinute = minute;
      }
      static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
      boost::posix_time::ptime local = epoch + boost::posix_time::seconds(static_cast<long>(now.tv_sec) + offset) +
                                       boost::posix_time::microseconds(now.tv_nsec / 1000);
      return logging::attributes::make_attribute_value(local);
    }
  };

 public:
  LocalClock() : logging::attribute(new Impl()) {}
};

// A growable line buffer written through a plain pointer (no zero-filling, few checks).
class LineBuffer {
 public:
  void Clear() { m_len = 0; }
  const char* Data() const { return m_buf.data(); }
  std::size_t Size() const { return m_len; }
  void Put(char c) {
    Reserve(1);
    m_buf[m_len++] = c;
  }
  void Put(const char* data, std::size_t len) {
    Reserve(len);
    std::memcpy(&m_buf[m_len], data, len);
    m_len += len;
  }
  void PutUnsigned(unsigned long long value) {
    char tmp[24];
    auto res = std::to_chars(tmp, tmp + sizeof(tmp), value);
    Put(tmp, static_cast<std::size_t>(res.ptr - tmp));
  }
  void PutNumber(long long value) {
    char tmp[24];
    auto res = std::to_chars(tmp, tmp + sizeof(tmp), value);
    Put(tmp, static_cast<std::size_t>(res.ptr - tmp));
  }
  void Put2(long long value) {
    Reserve(2);
    m_buf[m_len++] = static_cast<char>('0' + value / 10 % 10);
    m_buf[m_len++] = static_cast<char>('0' + value % 10);
  }
  void Put6(long long value) {
    Reserve(6);
    for (int i = 5; i >= 0; --i) {
      m_buf[m_len + i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    m_len += 6;
  }
  // Zero-padded to width digits (values are never negative here).
  void PutPadded(long long value, int width) {
    char tmp[24];
    auto res = std::to_chars(tmp, tmp + sizeof(tmp), value < 0 ? 0 : value);
    for (int n = static_cast<int>(res.ptr - tmp); n < width; ++n) Put('0');
    Put(tmp, static_cast<std::size_t>(res.ptr - tmp));
  }

 private:
  void Reserve(std::size_t more) {
    if (m_len + more > m_buf.size()) m_buf.resize(std::max<std::size_t>(2 * m_buf.size(), m_len + more + 256));
  }
  std::string m_buf;
  std::size_t m_len = 0;
};

void PutText(LineBuffer& out, const logging::attribute_value_set& attrs, const logging::attribute_name& name) {
  out.Put('[');
  auto v = attrs[name].extract<std::string>();
  if (v) out.Put(v->data(), v->size());
  out.Put(']');
}

// "YYYY-MM-DD" of the last day formatted on this thread.
struct DateText {
  long long day = -1;
  char text[16];
  std::size_t len = 0;
};
thread_local DateText t_dateText;

// [time][pid][tid][level][system][module][file][line][function][message], without the line feed.
void FormatLineText(const logging::attribute_value_set& attrs, LineBuffer& out) {
  const AttrNames& n = Names();
  out.Clear();
  out.Put('[');
  auto ts = attrs[n.timeStamp].extract<boost::posix_time::ptime>();
  if (ts && !ts->is_special()) {
    boost::posix_time::time_duration t = ts->time_of_day();
    long long day = ts->date().day_number();
    DateText& date = t_dateText;
    if (date.day != day) {
      boost::gregorian::date d = ts->date();
      LineBuffer text;
      text.PutPadded(d.year(), 4);
      text.Put('-');
      text.PutPadded(d.month(), 2);
      text.Put('-');
      text.PutPadded(d.day(), 2);
      date.len = std::min(text.Size(), sizeof(date.text));
      std::memcpy(date.text, text.Data(), date.len);
      date.day = day;
    }
    long long micro = t.fractional_seconds() * 1000000LL / boost::posix_time::time_duration::ticks_per_second();
    out.Put(date.text, date.len);
    out.Put(' ');
    out.Put2(t.hours());
    out.Put(':');
    out.Put2(t.minutes());
    out.Put(':');
    out.Put2(t.seconds());
    out.Put(':');
    out.Put6(micro);
  }
  out.Put("][", 2);
  out.PutUnsigned(get_native_process_id(attrs));
  out.Put("][", 2);
  out.PutUnsigned(get_native_thread_id(attrs));
  out.Put(']');
  PutText(out, attrs, n.level);
  PutText(out, attrs, n.system);
  PutText(out, attrs, n.module);
  PutText(out, attrs, n.file);
  out.Put('[');
  auto line = attrs[n.line].extract<int>();
  if (line) out.PutNumber(*line);
  out.Put(']');
  PutText(out, attrs, n.function);
  PutText(out, attrs, n.message);
}

// The same line for stream sinks (the console).
void FormatLine(const logging::record_view& rec, logging::formatting_ostream& strm) {
  LineBuffer line;
  FormatLineText(rec.attribute_values(), line);
  strm.write(line.Data(), static_cast<std::streamsize>(line.Size()));
}

// The filter of one file sink: the record's module must be registered for the sink's file.
// Each thread remembers its last answers (per filter, module and version of the tables), as the
// same few modules log again and again.
struct FilterAnswer {
  const void* filter = nullptr;
  std::uint64_t version = 0;
  std::string module;
  bool accepted = false;
};
thread_local FilterAnswer t_filterAnswers[4];
thread_local unsigned t_filterNext = 0;

struct SinkFilter {
  Logger* logger;
  std::string path;
  bool operator()(const logging::attribute_value_set& attrs) const {
    auto module = attrs[Names().module].extract<std::string>();
    if (!module) return false;
    const std::uint64_t version = logger->TablesVersion();
    for (const FilterAnswer& answer : t_filterAnswers)
      if (answer.filter == this && answer.version == version && answer.module == *module) return answer.accepted;
    bool accepted = logger->CheckFilterModule(path, *module);
    FilterAnswer& slot = t_filterAnswers[t_filterNext++ % 4];
    slot.filter = this;
    slot.version = version;
    slot.module = *module;
    slot.accepted = accepted;
    return accepted;
  }
};

// The file sink's backend: formats each record into one line and appends it to its rotating file.
class RotatingFileBackend : public sinks::basic_sink_backend<sinks::synchronized_feeding> {
 public:
  RotatingFileBackend(const std::string& path, std::uint64_t rotationSize,
                      boost::shared_ptr<sinks::file::collector> collector)
      : m_file(path, rotationSize, [collector](const std::string& rotated) {
          if (collector) collector->store_file(rotated);
        }) {}

  void consume(const logging::record_view& rec) {
    // The frontend feeds one record at a time, so one line buffer serves them all.
    FormatLineText(rec.attribute_values(), m_line);
    m_line.Put('\n');
    m_file.Write(m_line.Data(), m_line.Size());
  }

  void flush() {}

 private:
  RotatingFile m_file;
  LineBuffer m_line;
};

std::string NowText() {
  try {
    return Clock::DateTime::Now(false, Clock::DateRegion::Local).ToString("%Y-%m-%d %H:%M:%S");
  } catch (...) {
    return std::string();
  }
}

}  // namespace

Logger* Logger::GetInstance() {
  static Logger instance;
  return &instance;
}

void Logger::DestoryInstance() {}

Logger::Logger() : m_core(logging::core::get()) {
  InitCfgPara();
  CreateCryptor();
}

Logger::~Logger() {
  // Sinks and the filter hold code of this module: they must not outlive it in the core.
  try {
    const logging::core_ptr& core = m_core;
    std::lock_guard<std::mutex> guard(g_sinkLock);
    for (auto& sink : g_sinks) {
      core->remove_sink(sink);
      sink->flush();
    }
    g_sinks.clear();
    m_hasSink = false;
    core->reset_filter();
    core->set_global_attributes(logging::attribute_set());
  } catch (...) {
  }
  delete m_cipherLoader;
  m_cipherLoader = nullptr;
  m_cipher = nullptr;
}

void Logger::InitCfgPara() {
  std::string path = Directory::GetExcutableDirectory() + "LogCfg.ini";
  if (!File::IsExisted(path)) return;
  Ini ini;
  ini.Configure(path);
  // The first key that cannot be read ends the reading; it and the ones after keep their defaults.
  std::atomic<bool>* switches[] = {&m_EncryptLog, &m_OutputDebug, &m_OutputInfo, &m_OutputWarn, &m_OutputError};
  const char* keys[] = {"EncryptLog", "OutputDebug", "OutputInfo", "OutputWarn", "OutputError"};
  for (int i = 0; i < 5; ++i) {
    bool value = false;
    if (!ini.GetKey("Log", keys[i], value)) return;
    switches[i]->store(value);
  }
}

void Logger::CreateCryptor() {
  if (!m_EncryptLog) return;
  m_cipherLoader = new ModuleLoader<ICipherLocker>(Directory::GetExcutableDirectory() + "libCipherLocker.dylib");
  m_cipher = m_cipherLoader->m_module;
}

bool Logger::IsRegisteredLog(const std::string& path) {
  if (path.empty()) return false;
  std::string unixPath = path;
  Directory::TransformAsUnixPath(path, unixPath);
  std::string upper = Upper(unixPath);
  std::shared_lock<std::shared_mutex> lock(m_tableLock);
  return m_LogPathMap.find(upper) != m_LogPathMap.end();
}

void Logger::AddToTable(std::unordered_map<std::string, std::vector<std::string>>& table, const std::string& key,
                        const std::string& name) {
  if (key.empty() || name.empty()) return;
  std::string upperKey = Upper(key);
  std::string upperName = Upper(name);
  std::unique_lock<std::shared_mutex> lock(m_tableLock);
  std::vector<std::string>& names = table[upperKey];
  if (!std::binary_search(names.begin(), names.end(), upperName))
    names.insert(std::upper_bound(names.begin(), names.end(), upperName), upperName);
  m_generation.fetch_add(1, std::memory_order_acq_rel);
}

void Logger::AddModule(const std::string& key, const std::string& name) { AddToTable(m_ModuleMap, key, name); }

void Logger::AddModuleToPath(const std::string& path, const std::string& name) {
  AddToTable(m_LogPathMap, path, name);
}

void Logger::RemovePath(const std::string& upperPath) {
  std::unique_lock<std::shared_mutex> lock(m_tableLock);
  m_LogPathMap.erase(upperPath);
  m_generation.fetch_add(1, std::memory_order_acq_rel);
}

const std::vector<std::string>* Logger::FindModuleNames(const std::string& normalisedPath) const {
  for (const auto& entry : m_ModuleMap)
    if (normalisedPath.find(entry.first) != std::string::npos) return &entry.second;
  return nullptr;
}

bool Logger::GetModuleTableFromModuleMap(const std::string& path, std::vector<std::string>& names) {
  if (path.empty()) return false;
  std::shared_lock<std::shared_mutex> lock(m_tableLock);
  const std::vector<std::string>* found = FindModuleNames(path);
  if (!found) return false;
  names = *found;
  return true;
}

std::string Logger::GetModuleName(const std::string& file, const std::string& logKey) {
  if (logKey.empty()) {
    if (file.empty()) return kOther;
    std::string path = Normalise(file);
    std::shared_lock<std::shared_mutex> lock(m_tableLock);
    const std::vector<std::string>* names = FindModuleNames(path);
    if (!names) return kOther;
    for (const auto& name : *names)
      if (name.find('-') == std::string::npos) return name;
    return kOther;
  }
  std::string key = Normalise(logKey);
  std::string path = file.empty() ? std::string() : Normalise(file);
  std::shared_lock<std::shared_mutex> lock(m_tableLock);
  auto it = m_LogPathMap.find(key);
  if (it == m_LogPathMap.end()) return kOther;
  const std::string* plain = nullptr;
  for (const auto& name : it->second)
    if (name.find('-') == std::string::npos) {
      plain = &name;
      break;
    }
  if (!plain || path.empty()) return kOther;
  const std::vector<std::string>* names = FindModuleNames(path);
  if (!names) return kOther;
  for (const auto& name : *names)
    if (name.find(*plain) != std::string::npos) return name;
  return kOther;
}

std::string Logger::GetInputFileName(const std::string& file) {
  if (file.empty()) return std::string();
  std::string::size_type pos = file.find_last_of("/\\");
  return pos == std::string::npos ? file : file.substr(pos + 1);
}

bool Logger::CheckFilterModule(const std::string& path, const std::string& name) const {
  std::shared_lock<std::shared_mutex> lock(m_tableLock);
  auto it = m_LogPathMap.find(path);
  if (it == m_LogPathMap.end()) return false;
  return std::binary_search(it->second.begin(), it->second.end(), name);
}

namespace {
// The last source a thread logged from, resolved under one version of the tables: a thread
// logging again from the same place reuses its values.
struct ResolvedSource {
  std::uint64_t generation = ~0ULL;
  std::string file;
  std::string logKey;
  std::string function;
  int line = 0;
  Logger::SourceValues values;
};
thread_local ResolvedSource t_lastSource;
}  // namespace

void Logger::ResolveSource(const std::string& file, const std::string& logKey, const std::string& function, int line,
                           SourceValues& values) {
  ResolvedSource& last = t_lastSource;
  std::uint64_t generation = m_generation.load(std::memory_order_acquire);
  if (last.generation != generation || last.file != file || last.logKey != logKey) {
    last.generation = ~0ULL;
    last.values.file = logging::attributes::make_attribute_value(GetInputFileName(file));
    last.values.module = logging::attributes::make_attribute_value(GetModuleName(file, logKey));
    last.file = file;
    last.logKey = logKey;
    last.generation = generation;
  }
  if (!last.values.function || last.function != function) {
    last.values.function = logging::attributes::make_attribute_value(function);
    last.function = function;
  }
  if (!last.values.line || last.line != line) {
    last.values.line = logging::attributes::make_attribute_value(line);
    last.line = line;
  }
  values = last.values;
}

void Logger::Init(const std::string& logDir, const std::string& logName, const std::string& moduleKey,
                  const std::string& moduleName, std::uint64_t rotationSize, std::uint64_t maxSize,
                  int severityFilter, bool console) {
  if (logDir.empty() || logName.empty()) return;
  std::lock_guard<std::mutex> guard(m_mutex);
  const std::string folder = Directory::AddEnding(logDir);
  const std::string path = folder + logName;
  const std::string upperPath = Upper(path);
  if (IsRegisteredLog(path)) {
    // The file keeps the sink of its first Init; only the registration is added.
    AddModule(moduleKey, moduleName);
    AddModuleToPath(upperPath, moduleName);
    return;
  }
  AddModuleToPath(upperPath, moduleName);
  AddModule(moduleKey, moduleName);
  const logging::core_ptr& core = m_core;
  try {
    boost::filesystem::path storage(folder);
    storage.remove_trailing_separator();
    if (storage.empty()) storage = "/";
    boost::filesystem::create_directories(storage);
    // One collector per folder (shared by every file rotated into it, with the smallest cap).
    auto collector = sinks::file::make_collector(keywords::target = storage, keywords::max_size = maxSize);
    collector->scan_for_files(sinks::file::scan_matching, RotatingFile::RotatedPattern(path));
    auto backend = boost::make_shared<RotatingFileBackend>(path, rotationSize, collector);
    auto sink = boost::make_shared<sinks::synchronous_sink<RotatingFileBackend>>(backend);
    sink->set_filter(SinkFilter{this, upperPath});
    core->add_sink(sink);
    std::lock_guard<std::mutex> sinkGuard(g_sinkLock);
    g_sinks.push_back(sink);
    m_hasSink = true;
  } catch (const BSException& e) {
    std::cout << "Logger::Init" << " failed:" << e.ErrorMsg() << std::endl;
    // Not left registered: a later Init for this file tries again.
    RemovePath(upperPath);
  } catch (...) {
    std::cout << "Logger::Init" << " failed:" << errno << std::endl;
    RemovePath(upperPath);
  }
  if (console && !m_consoleAdded) {
    try {
      auto backend = boost::make_shared<sinks::text_ostream_backend>();
      backend->add_stream(boost::shared_ptr<std::ostream>(&std::cerr, [](std::ostream*) {}));
      backend->auto_flush(true);
      auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
      sink->set_formatter(&FormatLine);
      core->add_sink(sink);
      std::lock_guard<std::mutex> sinkGuard(g_sinkLock);
      g_sinks.push_back(sink);
      m_consoleAdded = true;
      m_hasSink = true;
    } catch (...) {
    }
  }
  // The common attributes: line counter, time stamp, process and thread id (added once).
  core->add_global_attribute("LineID", logging::attributes::counter<unsigned int>(1));
  core->add_global_attribute("TimeStamp", LocalClock());
  core->add_global_attribute("ProcessID", logging::attributes::current_process_id());
  core->add_global_attribute("ThreadID", logging::attributes::current_thread_id());
  core->set_filter([severityFilter](const logging::attribute_value_set& attrs) {
    auto severity = attrs[Names().severity].extract<trivial::severity_level>();
    return severity && static_cast<int>(*severity) >= severityFilter;
  });
}

void Logger::Log(int level, const std::string& logKey, const std::string& file, const std::string& function,
                 int line, const std::string& text, bool flag) {
  switch (level) {
    case 0:
      break;
    case 1:
      if (!m_OutputDebug) return;
      break;
    case 2:
      if (!m_OutputInfo) return;
      break;
    case 3:
      if (!m_OutputWarn) return;
      break;
    case 4:
      if (!m_OutputError) return;
      break;
    default:
      return;  // no letter for it in the level table
  }
  if (!m_hasSink) return;
  try {
    std::string message;
    // Records marked as carrying user data (level 0 with the flag; the flag also survives a format
    // failure, which logs at level 4) never reach the file in clear while encryption is on.
    if (flag && m_EncryptLog && m_cipher) {
      // Start from an empty output: a failed encryption must not leave the clear text behind.
      m_cipher->Encrypt(text, message, 0, std::string(), std::string(), 0, std::string());
    } else {
      message = text;
    }
    // The six fields belong to this record only, so records of concurrent threads never mix.
    const AttrNames& names = Names();
    SourceValues source;
    ResolveSource(file, logKey, function, line, source);
    logging::attribute_value_set values(8);
    values.insert(names.severity, names.severityValue[level]);
    values.insert(names.file, source.file);
    values.insert(names.module, source.module);
    values.insert(names.function, source.function);
    values.insert(names.line, source.line);
    values.insert(names.level, names.levelValue[level]);
    values.insert(names.system, names.systemValue);
    // The same process and thread ids the common attributes give, made once per thread.
    values.insert(names.processId, names.processIdValue);
    values.insert(names.threadId, ThreadIdValue());
    const logging::core_ptr& core = m_core;
    logging::record rec = core->open_record(std::move(values));
    if (rec) {
      rec.attribute_values().insert(names.message, logging::attributes::make_attribute_value(std::move(message)));
      core->push_record(std::move(rec));
    }
  } catch (const boost::filesystem::filesystem_error& e) {
    std::cout << "[" << NowText() << "]" << " Failed to set the log prara at first:code=" << e.code().value()
              << " msg=" << e.code().message() << " what=" << e.what() << " path1=" << e.path1().string()
              << " path2=" << e.path2().string() << std::endl;
  } catch (...) {
    // Nothing crosses the module boundary; the record is dropped.
  }
}

}  // namespace IO
}  // namespace SystemTool

OLMAR_EXPORT SystemTool::IO::ILogger* CreateModule() {
  try {
    return SystemTool::IO::Logger::GetInstance();
  } catch (...) {
    return nullptr;
  }
}

OLMAR_EXPORT void DestoryModule(SystemTool::IO::ILogger*) {}
