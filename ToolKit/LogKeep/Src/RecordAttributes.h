#pragma once
#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/attributes/attribute_value.hpp>

namespace SystemTool {
namespace IO {

// Record levels 0 (trace) to 4 (error); each is written with its letter.
constexpr int kLogLevelCount = 5;

// The attribute names of a record, looked up once (each lookup by text goes through the name
// registry), and the values that never change, made once and shared by every record (attribute
// values are immutable).
struct RecordAttributes {
  boost::log::attribute_name timeStamp{"TimeStamp"}, processId{"ProcessID"}, threadId{"ThreadID"},
      severity{"Severity"}, file{"File"}, module{"Module"}, function{"Function"}, line{"Line"}, level{"Level"},
      system{"System"}, message{"Message"};
  // "Level" (the letter) and "Severity" of each level.
  boost::log::attribute_value levelValue[kLogLevelCount], severityValue[kLogLevelCount];
  // "System" of every record and the process id of this process.
  boost::log::attribute_value systemValue, processIdValue;

  static const RecordAttributes& Get();

 private:
  RecordAttributes();
};

}  // namespace IO
}  // namespace SystemTool
