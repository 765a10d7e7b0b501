#pragma once
#include <cstdint>

namespace ServiceConfigNS {

// The answer when no source has an item, and the floor of every answer.
constexpr std::int64_t kDefaultLoopTimeSeconds = 5;

// Configuration model 0 is the general set of a polling table.
constexpr int kGeneralModelId = 0;

// Sources of the configuration store; a source's number is also the id of the file feeding it.
constexpr int kFixedSource = 0;
constexpr int kBuiltInSource = 1;
constexpr int kDownloadedSource = 2;

// File ids of FileHandle.
constexpr int kDefaultConfigFileId = 1;
constexpr int kDownloadedConfigFileId = 2;

// Units of a cycle.
constexpr int kUnitSeconds = 1;
constexpr int kUnitMinutes = 2;
constexpr int kUnitHours = 3;

// A cycle in hours above this is refused (ten years).
constexpr std::int64_t kMaxCycleHours = 87600;

// The configuration folder beside the host executable and its files.
constexpr char kConfigFolderName[] = "ServiceConig.Config";
constexpr char kDefaultConfigFileName[] = "service_config_default.dat";
constexpr char kDownloadedConfigFileName[] = "service_config.dat";
// Sub-folder of the configuration folder where a write is prepared before its rename: the
// watcher of the configuration folder does not look into sub-folders.
constexpr char kTempFolderName[] = ".tmp";

// The plug-in's log file; the logger routes records by the key found in the source path.
constexpr char kLogFolderSuffix[] = "/tessary/log/sync_service_log/";
constexpr char kLogFileName[] = "SystemLog_Cfg.log";
constexpr char kLogModuleKey[] = "PLUGINS/PARAMDEPOT";
constexpr char kLogModuleName[] = "CFG";

// The plug-in's machine-wide settings: each key, when present, replaces a built-in value.
constexpr char kSettingsSection[] = "SOFTWARE\\Tessary\\ParamDepot";
constexpr char kPollingHostKey[] = "PollingHost";
constexpr char kPeriodSecondsKey[] = "PeriodSeconds";
constexpr char kRetrySecondsKey[] = "RetrySeconds";

}  // namespace ServiceConfigNS
