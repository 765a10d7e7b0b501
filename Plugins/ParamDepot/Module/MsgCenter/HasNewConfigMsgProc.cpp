/*
 * Loads a changed configuration file into the store and tells the waiting Start that a change was
 * handled. The path in the message only selects a registered file id; the text is then read from
 * the path registered for that id.
 */
#include "Plugins/ParamDepot/Module/MsgCenter/HasNewConfigMsgProc.h"

#include <string>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/ConfigData/ServiceConfigComData.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "Plugins/ParamDepot/Module/MsgCenter/FirstDownFileHandleEvent.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

void HasNewConfigMsgProc::MsgProc(tagServiceConfigMsg_& msg) {
  OLOG_INFO("TaskMsgProc GetMsg cmd:%s,fileChangeType:%d,path:%s", msg.cmd, msg.fileChangeType, msg.path);
  // Start waits for the first handled change, whatever this one finds.
  struct NotifyAtEnd {
    // Runs on every way out of MsgProc, after Load, so a woken waiter finds a successfully loaded
    // configuration already stored.
    ~NotifyAtEnd() { Singleton<FirstDownFileHandleEvent>::GetInstance().Notify(); }
  } notify;
  Load(msg);
}

void HasNewConfigMsgProc::Load(const tagServiceConfigMsg_& msg) {
  FileHandle& files = Singleton<FileHandle>::GetInstance();
  // An item moved out of the folder is reported too and normally ends here.
  if (!FileHandle::FileExist(msg.path)) {
    OLOG_ERROR("TaskMsgProc abort for not exist path:%s", msg.path);
    return;
  }
  const std::string::size_type slash = msg.path.find_last_of('/');
  const std::string name = slash == std::string::npos ? msg.path : msg.path.substr(slash + 1);
  int id = -1;
  if (!files.IsExpectedFileName(name, id)) {
    OLOG_ERROR("TaskMsgProc abort for unexpect path:%s", msg.path);
    return;
  }
  const std::string path = files.GetFileFullPathNameById(id);
  if (!FileHandle::FileExist(path)) {
    OLOG_ERROR("TaskMsgProc abort for type:%d, query unexpect path:%s", id, path);
    return;
  }
  std::string text;
  // An empty or missing file leaves the stored configuration unchanged.
  if (!files.ReadFile(path, text)) return;
  Singleton<ServiceConfigComData>::GetInstance().SetConfig(id, text);
}

}  // namespace ServiceConfigNS
