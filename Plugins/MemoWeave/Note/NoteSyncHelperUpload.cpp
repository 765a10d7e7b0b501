#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelper.h"
#include "Plugins/MemoWeave/Note/NoteSyncHelperPrivate.h"
#include "base/LogHeader.h"

namespace SyncService {

// The local copy stays dirty for a later pass; the upload itself is not built yet.
bool NoteSyncHelperPrivate::LocaltoCloud(const std::shared_ptr<NoteObject>& pairing) {
  if (pairing) OLOG_INFO("%s, left for a later upload", pairing->guid);
  return true;
}

// Nothing is sent yet.
void NoteSyncHelperPrivate::PacketSync(std::list<std::shared_ptr<IElement>>& elements) { elements.clear(); }

}  // namespace SyncService
