#pragma once
// The album's notices to the window: change records and album ids collected by the sync loop
// and the transfer threads, sent in groups by the view they belong to; the progress notice; and
// the album's two usage events.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class ISyncController;

namespace SystemTool {
namespace IO {
class JsonDocument;
}
}  // namespace SystemTool

namespace AlbumSpace {

struct stAlbumFrontData;

// Transfer progress as the transfer scheduler fills it.
struct stSyncProcessNotify {
  bool NeedNotify = false;
  int process = 0;
  int NotifyType = 0;  // 1 download, 2 upload
  std::int64_t downTotalCount = 0;
  std::int64_t downCurCount = 0;
  std::int64_t downDoneCount = 0;  // not sent
  std::int64_t upTotalCount = 0;
  std::int64_t upCurCount = 0;
  std::int64_t upDoneCount = 0;  // not sent
};

class AlbumProtocol {
 public:
  static AlbumProtocol& getInstance();

  bool PushNewTask(const stAlbumFrontData& record);
  void PushDeleteTask(const stAlbumFrontData& record);
  bool PushNewFolder(long long id);
  bool PushUpdateFolder(long long id);
  bool PushDeleteFolder(long long id);
  int GetFrontNewList();

  // Each sends its list as one grouped notice and empties it; false (nothing sent) when empty.
  bool PackSendNewTask(ISyncController* controller, bool thumbDone);
  bool PackSendDeleteTask(ISyncController* controller);
  bool PackSendNewTaskNoOpen(ISyncController* controller);
  bool PackSendDeleteTaskNoOpen(ISyncController* controller);
  bool PackSendFolder(ISyncController* controller);

  bool SyncProcessNotify(stSyncProcessNotify& notify, ISyncController* controller, bool tourist);
  void SendWebSocketMsg(ISyncController* controller, const std::string cmd, SystemTool::IO::JsonDocument& exdata,
                        const std::string resMsg);
  // computerAlbums: the albums made on this computer, as the store counts them.
  void ReportAlbumNumber(ISyncController* controller, int computerAlbums);
  void ReportAlbumSync(ISyncController* controller, int status);

  AlbumProtocol(const AlbumProtocol&) = delete;
  AlbumProtocol& operator=(const AlbumProtocol&) = delete;

 private:
  AlbumProtocol() = default;
  enum class Variant { New, Delete, NewNoOpen, DeleteNoOpen };
  bool PackSendItems(ISyncController* controller, Variant variant, bool thumbDone);

  std::mutex m_deleteLock;
  std::mutex m_newLock;
  std::mutex m_folderLock;
  std::vector<stAlbumFrontData> m_deleted;
  std::vector<stAlbumFrontData> m_new;
  std::vector<long long> m_addedFolders;
  std::vector<long long> m_updatedFolders;
  std::vector<long long> m_deletedFolders;
};

}  // namespace AlbumSpace
