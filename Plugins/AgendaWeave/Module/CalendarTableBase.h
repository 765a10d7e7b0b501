#pragma once
#include <string>
#include <vector>

namespace Calendar {

// One row of a calendar table turned into SQL text. Records are used by their concrete class
// only; an operation a table does not have returns true and leaves its argument alone.
class CalendarTableBase {
 public:
  virtual bool Insert(std::string& sql) = 0;
  virtual bool Update(std::string& sql) = 0;
  virtual bool Delete(std::string& sql) = 0;
  virtual bool GetCreateTable(std::vector<std::string>& sqls) = 0;
  virtual bool GetCreateTrigger(std::vector<std::string>& sqls) = 0;
  virtual bool GetClearTrigger(std::vector<std::string>& sqls) = 0;
  virtual bool GetClearTable(std::vector<std::string>& sqls) = 0;

 protected:
  ~CalendarTableBase() = default;
};

}  // namespace Calendar
