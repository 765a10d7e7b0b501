#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace Json {
class Value;
}

namespace SyncService {

class File;

// One document of the user: one row of table Document; its file is a row of table File.
class Document : public IElement {
 public:
  Document();
  ~Document() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  std::string GetExists() override;
  std::string GetSetSQL(const std::string& column, const std::string& value, bool quoted,
                        const std::string& extra) override;
  // The file lies in a folder named after the document's guid.
  bool PlaceFile(File& file, const std::string& baseDir) const override;

  // The cloud's code of a document in its recycle bin; live is one below, deleted for good one
  // above (53 - deleted).
  static constexpr int32_t kCloudRecycled = 53;
  // Takes the members of a cloud document object that are present with their JSON type; deleted
  // is the one given, and localDataStatus becomes its cloud code. True.
  bool FormattingCloudJson(const Json::Value* object, int deleted);
  // The columns every reader of stored documents selects, in the order FormattingSelect reads.
  static const char* const kSelectColumns;
  // Fills the record from one row of kSelectColumns and turns the stored status into the local
  // action: 1 add, 2 modify, 3 to the recycle bin, 4 delete for good, 5 file changed. False, with
  // the record unchanged, for a row of another width.
  bool FormattingSelect(const std::vector<std::string>& row);

  std::string name;
  std::string mime;
  std::string documentKey;
  std::string domainAddr;
  int64_t documentSize = 0;
  std::string fileID = " ";
  int32_t isReady = 0;
  int32_t dirty = 0;
  std::string lastSyncTime;
  int32_t errorCode = 0;
  // The action the pool ran for this document; a successful action clears localDataStatus.
  int32_t dispatchAction = 0;
  int32_t jobStartStatus = 0;
  // Set when a failed download has been written into the rows for a later pass; memory only.
  bool failureRecorded = false;
  // Set when the pass settled this cloud change against a local change of the same guid, so
  // its download may replace the local copy; memory only.
  bool settledAgainstLocal = false;
  std::string localPath;
  std::shared_ptr<File> file;
};

}  // namespace SyncService
