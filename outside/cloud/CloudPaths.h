#pragma once
// The paths the stand-in cloud answers.
namespace standin {
namespace cloud {
namespace paths {

constexpr const char* kBusinessPrefix = "/tbusiness/";
constexpr const char* kSyncState = "/tbusiness/sync/getSyncState";
constexpr const char* kSyncChunk = "/tbusiness/sync/getSyncChunk";
constexpr const char* kCombineSync = "/tbusiness/sync/combineSync";
constexpr const char* kGetConfig = "/tbusiness/account/getConfig";
constexpr const char* kSaveConfig = "/tbusiness/account/saveConfig";
constexpr const char* kTotalNum = "/tbusiness/note/getTotalNum";
constexpr const char* kNotebookList = "/tbusiness/noteBook/getList";
constexpr const char* kAllNote = "/tbusiness/note/getAllNote";
constexpr const char* kRecentlyDeleted = "/tbusiness/service/getRecentlyDeleted";
constexpr const char* kContent = "/tbusiness/note/getContent";
constexpr const char* kContentAndItem = "/tbusiness/note/getContentAndItem";
constexpr const char* kNotebookGet = "/tbusiness/noteBook/get";
constexpr const char* kTagGet = "/tbusiness/tag/get";
constexpr const char* kResourceGet = "/tbusiness/resource/get";
constexpr const char* kMigrate = "/tbusiness/migrate/submit";

constexpr const char* kMetaPrefix = "/tclouddisk/api/suite/pc/meta/";
constexpr const char* kStsToken = "/tclouddisk/api/suite/pc/meta/getStsToken.do";
constexpr const char* kDeferStsToken = "/tclouddisk/api/suite/pc/meta/deferStsToken.do";
constexpr const char* kPreUpload = "/tclouddisk/api/suite/pc/meta/preUpload.do";
constexpr const char* kConfirmUpload = "/tclouddisk/api/suite/pc/meta/confirmUpload.do";
constexpr const char* kConfirmRangeUpload = "/tclouddisk/api/suite/pc/meta/confirmRangeUpload.do";
constexpr const char* kAbortUpload = "/tclouddisk/api/suite/pc/meta/abortUpload.do";
constexpr const char* kFileInfo = "/tclouddisk/api/suite/pc/meta/fileInfo.do";

constexpr const char* kFileService = "/fs";
constexpr const char* kUpload = "/fs/api/file/upload.do";
constexpr const char* kRangeUpload = "/fs/api/file/rangeUpload.do";
constexpr const char* kThumbUpload = "/fs/api/file/thumbUpload.do";
constexpr const char* kDownload = "/fs/api/file/download.do";
constexpr const char* kThumbPrefix = "/fs/api/file/webdisk/thumb/";

// The stand-in's own reports to a benchmark in another process; never served spans themselves.
constexpr const char* kStandinPrefix = "/standin/";
// GET: the served spans since the last read, as [start, end] pairs of steady-clock nanoseconds.
constexpr const char* kServedSpans = "/standin/served";
// GET: the requests since the last read (method, path, query, headers, body).
constexpr const char* kRecordedRequests = "/standin/requests";

}  // namespace paths
}  // namespace cloud
}  // namespace standin
