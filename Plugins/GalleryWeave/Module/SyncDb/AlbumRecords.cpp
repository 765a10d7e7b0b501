/*
 * Builds the log line of an album by filling a template; the values must follow the placeholders
 * in order and number.
 */
#include "Plugins/GalleryWeave/Module/SyncDb/AlbumRecords.h"

#include "Plugins/GalleryWeave/Module/SyncDb/SqlFill.h"

namespace AlbumSpace {

std::string stAlbumFolderData::ToString(bool) const {
  using SqlFill::Number;
  using SqlFill::Sql;
  return SqlFill::Fill("folder id[%s] name[%s] status[%d] createTime[%lld] clientPath[%s]",
                       {Sql(folderId), Sql(folderName), Number(status), Number(createTime), Sql(clientPath)});
}

}  // namespace AlbumSpace
