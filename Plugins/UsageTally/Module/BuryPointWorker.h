#pragma once
#include <map>
#include <memory>
#include <string>

#include "base/ISqliteDatabase.h"
#include "base/ModuleLoader.h"
#include "base/Store/WriteWindow.h"

namespace SyncServiceReport {

struct ST_OptLog;
class IBuryPoint;

enum BuryPointPolicy { BURY_POINT_POLICY_NUM = 0, BURY_POINT_POLICY_DAY = 1, BURY_POINT_POLICY_SYNC_NUM = 2 };

// Owns the database module, prepares "Report.db" and hands each record to the kind its policy
// names. Runs on the plug-in's queue thread once started.
class BuryPointWorker {
 public:
  using Policies = std::map<BuryPointPolicy, std::shared_ptr<IBuryPoint>>;

  BuryPointWorker();
  virtual ~BuryPointWorker();

  // The kinds are kept only once the database is ready: a failed Init leaves no policy.
  bool Init(Policies kinds);
  bool InitDB(const std::string& dbPath);
  bool InitBuryPointPolicy(Policies kinds);
  std::shared_ptr<IBuryPoint> GetBuryPointPolicy(const ST_OptLog& record) const;
  bool Report(const ST_OptLog& record);

 private:
  bool CreateSchema();

  std::shared_ptr<SystemTool::ModuleLoader<ISqliteDatabase>> sqliteLoader;
  ISqliteDatabase* database = nullptr;
  Policies policies;
  // Open from Init to destruction; closed before the module goes.
  SystemTool::Store::WriteWindow window{"Report.db"};
};

}  // namespace SyncServiceReport
