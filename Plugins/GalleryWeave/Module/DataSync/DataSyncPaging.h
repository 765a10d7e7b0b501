#pragma once
// What the engine's store walks share: the page sizes and the page read.
#include <string>

#include "Plugins/GalleryWeave/Common/Tool.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"
#include "base/Sync/ReplyEnvelope.h"

namespace AlbumSpace {
namespace DataSyncPaging {

// Store reads go a page of rows at a time; a lookup of one row asks for the first page.
constexpr int kPageLength = 100;
constexpr int kLookupPage = 1;

// One page of a change feed read into root: a failed transfer, a body that is no JSON, or JSON that
// is no envelope is no page (logged); otherwise read holds the envelope's code.
inline bool ReadPage(bool sent, const std::string& reply, Json::Value& root, SystemTool::ReplyEnvelope::Result& read) {
  // A transfer that failed is no page, whatever part of a body it left.
  if (!sent || reply.empty()) {
    OLOG_ERROR("Result[%s]", SystemTool::ReplyEnvelope::ForLog(reply));
    return false;
  }
  SystemTool::ReplyEnvelope::Options options;
  options.reading = SystemTool::ReplyEnvelope::CodeReading::MissingAsZero;
  read = SystemTool::ReplyEnvelope::Check(reply, options, root);
  if (read.fault == SystemTool::ReplyEnvelope::Fault::NotJson) {
    OLOG_ERROR("%s", read.parseErrors);
    return false;
  }
  // JSON that is no envelope is as unreadable as no JSON.
  if (read.fault == SystemTool::ReplyEnvelope::Fault::NotObject) {
    OLOG_ERROR("%s", "the reply is not a JSON object");
    return false;
  }
  return true;
}

}  // namespace DataSyncPaging
}  // namespace AlbumSpace
