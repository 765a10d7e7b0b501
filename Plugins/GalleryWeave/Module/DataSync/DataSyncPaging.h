#pragma once
// What the engine's store walks share: the page sizes and the SQL literal.
#include <string>

#include "Plugins/GalleryWeave/Common/Tool.h"

namespace AlbumSpace {
namespace DataSyncPaging {

// Store reads go a page of rows at a time; a lookup of one row asks for the first page.
constexpr int kPageLength = 100;
constexpr int kLookupPage = 1;

// A text as a single-quoted SQL literal, through the store's one quoting helper.
inline std::string Quoted(const std::string& text) { return "'" + Tool::TransferredStrForSql(text) + "'"; }

}  // namespace DataSyncPaging
}  // namespace AlbumSpace
