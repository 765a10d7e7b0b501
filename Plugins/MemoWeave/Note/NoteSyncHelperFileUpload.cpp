#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/LogHeader.h"

namespace SyncService {

// Nothing goes to the cloud disk yet.
bool NoteSyncHelperPrivate::UploadFile(const std::shared_ptr<File>&, const std::shared_ptr<IElement>&,
                                       std::int32_t& code) {
  code = 0;
  return false;
}

void NoteSyncHelperPrivate::RemovefromBlacklist(const std::string&) {}

void NoteSyncHelperPrivate::AddtoBlacklist(const std::shared_ptr<NoteObject>&) {}

}  // namespace SyncService
