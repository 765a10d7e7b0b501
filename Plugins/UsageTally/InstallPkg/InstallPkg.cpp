/*
 * Turns two comma-separated record files into event records on the plug-in's queue, adds an alive
 * event and moves a control file into the application bundle. Init must come first, as it fills
 * the index table and the file paths that the rest relies on. ReportMsg then runs the four steps
 * in turn; the file steps have guards of their own, so an exception in one does not stop the next.
 * A record file is removed only after it was read to its end.
 */
#include "Plugins/UsageTally/InstallPkg/InstallPkg.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/File.h>
#include <Poco/Format.h>
#include <Poco/String.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "Plugins/UsageTally/Common/ReportDefine.h"
#include "Plugins/UsageTally/Common/ReportGuard.h"
#include "Plugins/UsageTally/Config/Config.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "base/Split.h"

namespace SyncServiceReport {

namespace {

// Indexes of the install record file.
constexpr int kIndexOnline = 0;
constexpr int kIndexConfig = 1;
constexpr int kIndexConfigInstall = 11;
constexpr int kIndexInstalling = 2;
constexpr int kIndexFinish = 3;
constexpr int kIndexFinishStart = 31;
constexpr int kIndexAlive = 4;

// A line must have exactly this many fields, or it is skipped: index and time in the install
// record, type, result and time in the rewritten upgrade record.
constexpr std::size_t kInstallFields = 2;
constexpr std::size_t kUpgradeFields = 3;

// The marks stand inside the JSON templates of Init and GetInfo replaces them, so a mark and its
// template must change together.
const char* const kVersionMark = "$version";
const char* const kFallbackVersion = "1.0.0.0";
const char* const kDefPathMark = "$isDefPath";
const char* const kControlFileFormat = "%s%sinit.json";
const char* const kControlTarget = "/Contents/Resources/RemoteDeck/RemoteDeck.app/Contents/MacOS/init.json";
// The rewritten upgrade record is written beside the old one, then renamed over it.
const char* const kRewriteSuffix = ".new";
const char* const kDiffers = "1";
const char* const kMatches = "0";
// A type no program has cannot match a digest.
const char* const kUnknownTypeResult = "1";

// The four programs whose digests an upgrade records, by type, below the bundle.
const std::map<std::string, std::string>& ProgramPaths() {
  // The %s takes the bundle path with "/Contents" added, so with the fixed bundle type 4 is
  // /Applications/tessary.app/Contents/MacOS/tessary.
  static const std::map<std::string, std::string> paths = {
      {"1", "%s/Resources/SyncService/WeaveHost"},
      {"2", "%s/Resources/OlmaresService/LinkHost/LinkHost"},
      {"3", "%s/Resources/RemoteDeck/RemoteDeck.app/Contents/MacOS/RemoteDeck"},
      {"4", "%s/MacOS/tessary"},
  };
  return paths;
}

// Changes ASCII letters only; other bytes, such as those of UTF-8 text, pass unchanged, and the
// locale has no influence.
std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Joined without a separator, just as CopyControlJson builds its source path, so both look in the
// same folder.
std::string RecordFolder() { return Config::instance().userDataDir + REPORT_COMMON::DB_FILE_DIR; }

}  // namespace

std::string InstallPkg::AppBundle() {
  const char* bundle = std::getenv(kAppBundleEnv);
  // A variable that is set but empty counts as not set.
  return bundle && *bundle ? bundle : kAppBundle;
}

void InstallPkg::Init(Report* plugin) {
  REPORT_GUARD(false, [&] {
    report = plugin;
    // These are templates: GetInfo copies an entry and fills in the copy, so the marks are still
    // there on the next run.
    indexTable = {
        {kIndexOnline, ST_OptLog(REPORT_EVENTID::EVENTID_PAGE_ONLINE, R"({ "click": 2 ,"type" : 1 })",
                                 BURY_POINT_PAGE_EVENT)},
        {kIndexConfig, ST_OptLog(REPORT_EVENTID::EVENTID_PAGE_CONFIG, R"({"exposure": 1})", BURY_POINT_PAGE_EVENT)},
        {kIndexConfigInstall, ST_OptLog(REPORT_EVENTID::EVENTID_PAGE_CONFIG_INSTALL,
                                        R"({ "click": 1 ,"is_def_path" : $isDefPath })", BURY_POINT_PAGE_EVENT)},
        {kIndexInstalling,
         ST_OptLog(REPORT_EVENTID::EVENTID_PAGE_INSTALLING, R"({"exposure": 1})", BURY_POINT_PAGE_EVENT)},
        {kIndexFinish, ST_OptLog(REPORT_EVENTID::EVENTID_PAGE_INSTALL_FINISH, R"({"exposure": 1})",
                                 BURY_POINT_PAGE_EVENT)},
        {kIndexFinishStart, ST_OptLog(REPORT_EVENTID::EVENTID_PAGE_INSTALL_FINISH_START, R"({"click": 1})",
                                      BURY_POINT_PAGE_EVENT)},
        {kIndexAlive, ST_OptLog(REPORT_EVENTID::EVENTID_SYSTEM_CLIENT_ALIVE, R"({"vsnumber": "$version"})",
                                BURY_POINT_PAGE_EVENT)},
    };
    // Stored in lower case because IsDefInstallPath lowers the path before it looks it up.
    defaultInstallPaths.insert(Lower(REPORT_EVENTID::DEF_INSTALL_PATH1));
    defaultInstallPaths.insert(Lower(REPORT_EVENTID::DEF_INSTALL_PATH2));
    installRecordPath = RecordFolder() + REPORT_COMMON::REPORT_INSTALL_NAME;
    upgradeRecordPath = RecordFolder() + REPORT_COMMON::REPORT_UPGRADE_NAME;
    return true;
  });
}

void InstallPkg::ReportMsg() {
  InstallFlowReport();
  InstallUpgradeReport();
  KeepAliverReport();
  CopyControlJson();
}

void InstallPkg::Queue(ST_OptLog& record) {
  if (!report) {
    OLOG_WARN("no plug-in to queue %s", record.eventID);
    return;
  }
  report->AddToQueue(record);
}

void InstallPkg::InstallFlowReport() {
  REPORT_GUARD(false, [this] {
    if (!PocoCommon::FileIsExist(installRecordPath)) return false;
    OLOG_INFO("InstallFlowReport");
    {
      // The inner block closes the stream before the file is removed.
      std::ifstream in(installRecordPath);
      if (!in) throw std::runtime_error("cannot open " + installRecordPath);
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        StringUtil::Split(line, ",", fields);
        if (fields.size() != kInstallFields) continue;
        ST_OptLog record;
        // A first field of 11 picks the kIndexConfigInstall template. Text that atoi cannot read
        // gives 0, which is kIndexOnline; an index that is not in the table skips the line.
        if (!GetInfo(std::atoi(fields[0].c_str()), record)) continue;
        record.createTime = PocoCommon::LocalTimeToTimestamp(fields[1]);
        Queue(record);
      }
      // getline ends the loop at the end of the file and on a read error alike; bad() tells them
      // apart. The throw skips the removal, so the file stays for the next run.
      if (in.bad()) throw std::runtime_error("cannot read " + installRecordPath);
    }
    PocoCommon::RemoveFile(installRecordPath);
    return true;
  });
}

void InstallPkg::InstallUpgradeReport() {
  REPORT_GUARD(false, [this] {
    if (!PocoCommon::FileIsExist(upgradeRecordPath)) return false;
    OLOG_INFO("InstallUpgradeReport");
    // A record the check could not rewrite still holds the installer's lines: it waits.
    if (!CreateMacUpgradeIni()) return false;
    {
      std::ifstream in(upgradeRecordPath);
      if (!in) throw std::runtime_error("cannot open " + upgradeRecordPath);
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        StringUtil::Split(line, ",", fields);
        if (fields.size() != kUpgradeFields) continue;
        // By now the file holds what CreateMacUpgradeIni wrote. A line that starts with "4,0,"
        // becomes type 4 and result 0, both as numbers, and its time has no comma, so the split
        // gives three fields.
        SystemTool::IO::JsonDocument value;
        value.SetKeyValue("type", std::atoi(fields[0].c_str()));
        value.SetKeyValue("result", std::atoi(fields[1].c_str()));
        ST_OptLog record(REPORT_EVENTID::EVENTID_UPGRADE, value.ToJson(), BURY_POINT_PAGE_EVENT);
        record.createTime = PocoCommon::LocalTimeToTimestamp(fields[2]);
        Queue(record);
      }
      if (in.bad()) throw std::runtime_error("cannot read " + upgradeRecordPath);
    }
    PocoCommon::RemoveFile(upgradeRecordPath);
    return true;
  });
}

// Turns each "type,digest" line into "type,result,time" by comparing the digest with that of the
// program now on disk. The new text goes to a side file that is renamed over the record only when
// complete, so the record is never half written. False tells the caller to leave the record where
// it is.
bool InstallPkg::CreateMacUpgradeIni() {
  const std::string rewrite = upgradeRecordPath + kRewriteSuffix;
  const bool rewritten = REPORT_GUARD(false, [&] {
    OLOG_INFO("UpgradeReport start");
    const std::string content = PocoCommon::GetFileContent(upgradeRecordPath);
    // Without this stop an empty text would lead to an empty side file replacing the record.
    if (content.empty()) {
      OLOG_WARN("upgrade record gives no text, left for the next run: %s", upgradeRecordPath);
      return false;
    }
    std::map<std::string, std::string> digests;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      const std::size_t comma = line.find(',');
      if (comma == std::string::npos) continue;
      // Split at the first comma: "4,ab12" gives key "4" and digest "ab12". When a type occurs
      // twice the last line wins, and the output follows the key order, not the order of the file.
      digests[line.substr(0, comma)] = line.substr(comma + 1);
    }
    const std::string bundle = AppBundle() + "/Contents";
    std::map<std::string, std::string> current;
    for (const auto& program : ProgramPaths())
      current[program.first] = PocoCommon::GetFileMD5(Poco::format(program.second, bundle));
    const std::string checkedAt = PocoCommon::GetLocalDateTime(Poco::DateTimeFormat::SORTABLE_FORMAT);
    {
      std::ofstream out(rewrite, std::ios::trunc);
      if (!out) throw std::runtime_error("cannot write " + rewrite);
      for (const auto& entry : digests) {
        const auto program = current.find(entry.first);
        std::string result = kUnknownTypeResult;
        // The comparison ignores letter case, so a recorded AB12 matches ab12 and gives 0.
        if (program == current.end())
          OLOG_WARN("unknown type :%s", entry.first);
        else
          result = Poco::icompare(entry.second, program->second) == 0 ? kMatches : kDiffers;
        out << entry.first << "," << result << "," << checkedAt << "\n";
      }
      // Closing here flushes the buffer, so a failed write shows in the stream state. Left to the
      // destructor, the error would go unseen and a cut-off file would replace the record.
      out.close();
      if (!out) throw std::runtime_error("cannot write " + rewrite);
    }
    // An exception from this hook ends in the guard before the rename, so the old record stays.
    if (beforeUpgradeRename) beforeUpgradeRename();
    Poco::File(rewrite).renameTo(upgradeRecordPath);
    OLOG_INFO("UpgradeReport end");
    return true;
  });
  // Clears the side file whichever step failed.
  if (!rewritten) PocoCommon::RemoveFile(rewrite);
  return rewritten;
}

void InstallPkg::KeepAliverReport() {
  OLOG_INFO("InstallPkg-KeepAliverReport");
  ST_OptLog record;
  if (GetInfo(kIndexAlive, record)) Queue(record);
}

bool InstallPkg::CopyControlJson() {
  return REPORT_GUARD(false, [] {
    const std::string source = Poco::format(kControlFileFormat, Config::instance().userDataDir,
                                            std::string(REPORT_COMMON::DB_FILE_DIR));
    const std::string target = AppBundle() + kControlTarget;
    Poco::File file(source);
    if (!file.exists()) return false;
    // The rename has a guard of its own, so its exception is logged and the copy below still gets
    // its turn, for instance when the target lies on another file system.
    const bool moved = REPORT_GUARD(false, [&] {
      file.renameTo(target);
      return true;
    });
    // The copy leaves the source, so the next run tries the move again.
    if (!moved) Poco::File(source).copyTo(target);
    return true;
  });
}

bool InstallPkg::GetInfo(int index, ST_OptLog& record) {
  // Cleared first, so a false return leaves no data of an earlier record behind.
  record = ST_OptLog();
  const auto entry = indexTable.find(index);
  if (entry == indexTable.end()) {
    OLOG_WARN("can not find index : %d", index);
    return false;
  }
  record = entry->second;
  if (index == kIndexAlive) {
    const std::string& version = Config::instance().clientVersion;
    // Config::Init already puts a default into an empty version, so the fallback counts only when
    // that step was not reached.
    Poco::replaceInPlace(record.value, std::string(kVersionMark), version.empty() ? std::string(kFallbackVersion) : version);
    record.createTime = PocoCommon::GetTimestampStr();
    // GetBuryPointPolicy reads this flag to choose between the day kinds and the plain one.
    record.isDayReport = true;
  }
  // The mark stands without quotes in the template, so the value becomes a JSON number:
  // "is_def_path" : 1 for a default folder, 0 for another.
  if (index == kIndexConfigInstall)
    Poco::replaceInPlace(record.value, std::string(kDefPathMark),
                         std::string(IsDefInstallPath(Config::instance().installPath) ? "1" : "0"));
  return true;
}

bool InstallPkg::IsDefInstallPath(const std::string& path) {
  // An empty path counts as the default. Otherwise the whole text must match apart from ASCII
  // case, so an extra slash at the end makes it a different path.
  if (path.empty()) return true;
  return defaultInstallPaths.count(Lower(path)) > 0;
}

}  // namespace SyncServiceReport
