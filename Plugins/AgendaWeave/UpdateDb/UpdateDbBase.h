#pragma once
// One step of the schema version chain: it runs when the stored version is below its own, and
// its change and the new version go in as one transaction, so a refused version write leaves
// the step undone and the next run tries it again.
#include <string>
#include <vector>

namespace Calendar {

class CalendarDb;

class UpdateDbBase {
 public:
  // The version the last step brings a file to; a higher stored version is a newer program's.
  static constexpr int kCurrentVersion = 4;

  explicit UpdateDbBase(CalendarDb& db);
  virtual ~UpdateDbBase();
  // The step's change together with its version write; true on success.
  virtual bool HandleDB() = 0;

  bool Update();
  // Always true: the stored version, 0 when there is none yet.
  bool GetDBVer(int& version);
  // Stores the target version on its own.
  bool SetDBVer();

  void SetTargetVersion(int version) { m_targetVersion = version; }
  int GetTargetVersion() const { return m_targetVersion; }

 protected:
  // The step's statements and "UPDATE Config SET DbCurVer = <target>;" in one transaction.
  bool RunStep(std::vector<std::string> statements);
  CalendarDb& m_db;

 private:
  std::string VersionStatement() const;
  int m_targetVersion = 0;
};

}  // namespace Calendar
