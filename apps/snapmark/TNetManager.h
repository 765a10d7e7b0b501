#pragma once
// The program's link to the suite: the local message service through the connector library (it
// hears "openScreenCapture" and sends "screenCaptureFinish") and the report server's datagrams.
#include <atomic>
#include <memory>
#include <string>

#include "base/Sync/DatagramSender.h"
#include "outside/bridgekit/Include/TessaryConnector.h"

namespace Json {
class Value;
}

namespace SnapMark {

class TFileManager;

class TNetManager : public TessaryMessageHandlerBase {
 public:
  static constexpr const char* kPath = "/suitesc?hashId=suitesc";
  static constexpr const char* kHost = "127.0.0.1";
  static constexpr int kPort = 9199;
  static constexpr const char* kFinishName = "screenCaptureFinish";

  TNetManager();
  ~TNetManager();
  TNetManager(const TNetManager&) = delete;
  TNetManager& operator=(const TNetManager&) = delete;

  void onClose() override {}
  void onMessage(const char* name, const char* data) override;
  void onForward(const char*, const char*) override {}

  void sendMsg(const std::string& imagePath, int status);
  void sendReportInfo(const std::string& json);
  // A usage record as the program sends it: pType 1, isDayReport 0, the value object's compact
  // JSON text as the string "value", createTime now.
  static std::string UsageRecord(const std::string& eventId, const Json::Value& value);
  // The completion message's payload as sendMsg sends it.
  std::string CompletionText(const std::string& imagePath, int status) const;

  bool showNoteEdit() const { return m_showNoteEdit.load(); }
  double startTime() const { return m_startTime; }
  void setStartTime(double seconds) { m_startTime = seconds; }
  double showTime() const { return m_showTime; }
  void setShowTime(double seconds) { m_showTime = seconds; }
  TFileManager* fileManager() const { return m_fileManager; }
  void setFileManager(TFileManager* manager) { m_fileManager = manager; }
  ITessaryConnector* connector() const { return m_connector.get(); }
  const std::string& messageName() const { return m_messageName; }

 private:
  std::atomic<bool> m_showNoteEdit{true};
  double m_startTime = 0;
  double m_showTime = 0;
  TFileManager* m_fileManager = nullptr;  // not owned
  std::unique_ptr<ITessaryConnector> m_connector;
  std::string m_messageName;
  std::unique_ptr<SystemTool::DatagramSender> m_reportSocket;
  std::uint16_t m_reportPort = 0;
};

}  // namespace SnapMark
