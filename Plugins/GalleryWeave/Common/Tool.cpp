#include "Plugins/GalleryWeave/Common/Tool.h"

#include "base/SqlText.h"

namespace AlbumSpace {

std::string Tool::TransferredStrForSql(const std::string& text) { return SystemTool::SqlText::Quote(text); }

}  // namespace AlbumSpace
