#include "Plugins/MemoWeave/Doc/DocSync/DocConflict.h"

#include <list>
#include <memory>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "base/LogHeader.h"

namespace SyncService {

DocConflict::DocConflict() = default;
DocConflict::~DocConflict() = default;

void DocConflict::SortCloudList(Doc_Sync_Param& param) {
  std::list<std::shared_ptr<Document>>& cloud = param.request.cloudList;
  if (cloud.size() < 2) return;
  std::list<std::shared_ptr<Document>> live, recycled, gone;
  int invalid = 0;
  for (const std::shared_ptr<Document>& doc : cloud) {
    if (!doc) continue;
    if (doc->deleted == IElement::kDeletedLive) {
      if (!doc->name.empty()) {
        live.push_back(doc);
        continue;
      }
      OLOG_WARN("normal guid %s filename is empty ,no need sync", doc->guid);
      ++invalid;
    } else if (doc->deleted == IElement::kDeletedRecycled) {
      if (!doc->name.empty()) {
        recycled.push_back(doc);
        continue;
      }
      OLOG_WARN("logic guid %s filename is empty ,no need sync", doc->guid);
      ++invalid;
    } else {
      gone.push_back(doc);
    }
  }
  OLOG_INFO("cloud normal:%d ,logic:%d ,physics:%d ,invalid data:%d", live.size(), recycled.size(), gone.size(),
            invalid);
  // std::list::sort is a stable merge sort: equal times keep the server's order.
  const auto newerFirst = [](const std::shared_ptr<Document>& a, const std::shared_ptr<Document>& b) {
    return a->updateTime > b->updateTime;
  };
  live.sort(newerFirst);
  recycled.sort(newerFirst);
  cloud.clear();
  cloud.splice(cloud.end(), live);
  cloud.splice(cloud.end(), recycled);
  cloud.splice(cloud.end(), gone);
}

}  // namespace SyncService
