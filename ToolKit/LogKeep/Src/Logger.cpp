#include "ToolKit/LogKeep/Src/Logger.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"
#include "ToolKit/LogKeep/Src/LineBuffer.h"
#include "ToolKit/LogKeep/Src/RecordAttributes.h"
#include "ToolKit/LogKeep/Src/RecordFormat.h"
#include "ToolKit/LogKeep/Src/RotatingFile.h"

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace keywords = boost::log::keywords;
namespace trivial = boost::log::trivial;

namespace {

// Where the boundary guard of this module reports: the logger cannot log through itself while it
// is broken, so the first failure goes to standard error and later ones are dropped (a logger that
// fails for every record would otherwise flood the console).
class FailureReport : public SystemTool::IO::ILogger {
 public:
  void Init(const std::string&, const std::string&, const std::string&, const std::string&, std::uint64_t,
            std::uint64_t, int, bool) override {}
  void Log(int, const std::string&, const std::string&, const std::string&, int, const std::string& text,
           bool) override {
    if (m_reported.exchange(true)) return;
    const std::string line = "libLogKeep: " + text + "\n";
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
  }

 private:
  std::atomic<bool> m_reported{false};
};

FailureReport g_failureReport;
// The name the guard macros report through.
SystemTool::IO::ILogger* const pSysLog = &g_failureReport;

}  // namespace

namespace SystemTool {
namespace IO {

namespace {

const std::string kOther = "OTHER";
// Values of one record: severity, the six per-record fields, process and thread id, the message.
constexpr std::size_t kRecordValueCount = 10;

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

// A sink filter's answer for one module under one version of the tables.
struct FilterAnswer {
  const void* filter = nullptr;
  std::uint64_t version = 0;
  std::string module;
  bool accepted = false;
};
constexpr unsigned kFilterAnswerSlots = 4;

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

// What each thread keeps between its records. The main thread's are destroyed when exit() begins,
// before the static destructors of the process run, and those may still log: a record after that
// is made without them.
struct ThreadCaches {
  ThreadCaches() : threadId(logging::attributes::make_attribute_value(logging::aux::this_thread::get_id())) {}
  ~ThreadCaches();
  FilterAnswer filterAnswers[kFilterAnswerSlots];
  unsigned filterNext = 0;
  ResolvedSource lastSource;
  logging::attribute_value threadId;
};
// Trivially destructible, so it still reads true once the caches are gone.
thread_local bool t_cachesGone = false;
thread_local ThreadCaches t_caches;
ThreadCaches::~ThreadCaches() { t_cachesGone = true; }

// The calling thread's caches; null once they are gone.
ThreadCaches* Caches() { return t_cachesGone ? nullptr : &t_caches; }

logging::attribute_value ThreadIdValue() {
  if (ThreadCaches* caches = Caches()) return caches->threadId;
  return logging::attributes::make_attribute_value(logging::aux::this_thread::get_id());
}

// The filter of one file sink: the record's module must be registered for the sink's file.
// Each thread remembers its last answers (per filter, module and version of the tables), as the
// same few modules log again and again.
struct SinkFilter {
  Logger* logger;
  std::string path;
  bool operator()(const logging::attribute_value_set& attrs) const {
    auto module = attrs[RecordAttributes::Get().module].extract<std::string>();
    if (!module) return false;
    ThreadCaches* caches = Caches();
    if (!caches) return logger->CheckFilterModule(path, *module);
    const std::uint64_t version = logger->TablesVersion();
    for (const FilterAnswer& answer : caches->filterAnswers)
      if (answer.filter == this && answer.version == version && answer.module == *module) return answer.accepted;
    bool accepted = logger->CheckFilterModule(path, *module);
    FilterAnswer& slot = caches->filterAnswers[caches->filterNext++ % kFilterAnswerSlots];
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
  return OLMAR_GUARD(std::string(), [] {
    return Clock::DateTime::Now(false, Clock::DateRegion::Local).ToString("%Y-%m-%d %H:%M:%S");
  });
}

}  // namespace

Logger* Logger::GetInstance() {
  return OLMAR_GUARD(static_cast<Logger*>(nullptr), [] {
    static Logger instance;
    return &instance;
  });
}

void Logger::DestoryInstance() {}

Logger::Logger() : m_core(logging::core::get()) {
  InitCfgPara();
  CreateCryptor();
}

Logger::~Logger() {
  // Sinks and the filter hold code of this module: they must not outlive it in the core.
  OLMAR_GUARD_VOID([&] {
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
  });
  m_cipher = nullptr;
  m_cipherLoader.reset();
}

void Logger::InitCfgPara() {
  std::string path = Directory::GetExcutableDirectory() + "LogCfg.ini";
  if (!File::IsExisted(path)) return;
  Ini ini;
  ini.Configure(path);
  // The first key that cannot be read ends the reading; it and the ones after keep their defaults.
  std::atomic<bool>* switches[] = {&m_EncryptLog, &m_OutputDebug, &m_OutputInfo, &m_OutputWarn, &m_OutputError};
  const char* keys[] = {"EncryptLog", "OutputDebug", "OutputInfo", "OutputWarn", "OutputError"};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    bool value = false;
    if (!ini.GetKey("Log", keys[i], value)) return;
    switches[i]->store(value);
  }
}

void Logger::CreateCryptor() {
  if (!m_EncryptLog) return;
  m_cipherLoader =
      std::make_unique<ModuleLoader<ICipherLocker>>(Directory::GetExcutableDirectory() + "libCipherLocker.dylib");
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

namespace {

const std::string* FirstPlainName(const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (name.find('-') == std::string::npos) return &name;
  return nullptr;
}

}  // namespace

std::string Logger::GetModuleName(const std::string& file, const std::string& logKey) {
  if (logKey.empty()) {
    if (file.empty()) return kOther;
    std::string path = Normalise(file);
    std::shared_lock<std::shared_mutex> lock(m_tableLock);
    const std::vector<std::string>* names = FindModuleNames(path);
    if (!names) return kOther;
    const std::string* plain = FirstPlainName(*names);
    return plain ? *plain : kOther;
  }
  std::string key = Normalise(logKey);
  std::string path = file.empty() ? std::string() : Normalise(file);
  std::shared_lock<std::shared_mutex> lock(m_tableLock);
  auto it = m_LogPathMap.find(key);
  if (it == m_LogPathMap.end()) {
    // A module's own key (the base library writes it on the module's behalf): the component its
    // source path names, as for an empty key, and the key's own when the path names none.
    auto own = m_ModuleMap.find(key);
    if (own == m_ModuleMap.end()) return kOther;
    const std::vector<std::string>* names = path.empty() ? nullptr : FindModuleNames(path);
    const std::string* plain = FirstPlainName(names ? *names : own->second);
    return plain ? *plain : kOther;
  }
  const std::string* plain = FirstPlainName(it->second);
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

void Logger::ResolveSource(const std::string& file, const std::string& logKey, const std::string& function, int line,
                           SourceValues& values) {
  ThreadCaches* caches = Caches();
  if (!caches) {
    values.file = logging::attributes::make_attribute_value(GetInputFileName(file));
    values.module = logging::attributes::make_attribute_value(GetModuleName(file, logKey));
    values.function = logging::attributes::make_attribute_value(function);
    values.line = logging::attributes::make_attribute_value(line);
    return;
  }
  ResolvedSource& last = caches->lastSource;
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
  OLMAR_GUARD_VOID([&] {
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
      // A console that cannot be added leaves the file sink and the settings below in place.
      OLMAR_GUARD_VOID([&] {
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
      });
    }
    // The common attributes: line counter, time stamp, process and thread id (added once).
    core->add_global_attribute("LineID", logging::attributes::counter<unsigned int>(1));
    core->add_global_attribute("TimeStamp", LocalClock());
    core->add_global_attribute("ProcessID", logging::attributes::current_process_id());
    core->add_global_attribute("ThreadID", logging::attributes::current_thread_id());
    core->set_filter([severityFilter](const logging::attribute_value_set& attrs) {
      auto severity = attrs[RecordAttributes::Get().severity].extract<trivial::severity_level>();
      return severity && static_cast<int>(*severity) >= severityFilter;
    });
  });
}

void Logger::Log(int level, const std::string& logKey, const std::string& file, const std::string& function,
                 int line, const std::string& text, bool flag) {
  // Anything else that fails drops the record; nothing crosses the module boundary.
  OLMAR_GUARD_VOID([&] {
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
      const RecordAttributes& names = RecordAttributes::Get();
      SourceValues source;
      ResolveSource(file, logKey, function, line, source);
      logging::attribute_value_set values(kRecordValueCount);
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
      // The file could not be written: reported with its paths, never with the record's text.
      std::cout << "[" << NowText() << "]" << " Failed to set the log prara at first:code=" << e.code().value()
                << " msg=" << e.code().message() << " what=" << e.what() << " path1=" << e.path1().string()
                << " path2=" << e.path2().string() << std::endl;
    }
  });
}

}  // namespace IO
}  // namespace SystemTool

OLMAR_EXPORT SystemTool::IO::ILogger* CreateModule() {
  return OLMAR_GUARD(static_cast<SystemTool::IO::ILogger*>(nullptr),
                     [] { return static_cast<SystemTool::IO::ILogger*>(SystemTool::IO::Logger::GetInstance()); });
}

// The logger lives until the process ends or the module is unloaded, whoever releases it.
OLMAR_EXPORT void DestoryModule(SystemTool::IO::ILogger*) {}
