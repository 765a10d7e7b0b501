// PushCourier: a stand-in for the push program the push bridge starts. Settings come from the
// environment, because the bridge starts it without arguments:
//   PUSHCOURIER_RECORD=FILE   appends "start <pid>" at start and "datagram <text>" per datagram
//   PUSHCOURIER_LISTEN=1      binds 127.0.0.1:13601 and runs until SIGTERM or SIGINT; without it
//                             the program records its start and ends
//   PUSHCOURIER_NOTICE=KEY    answers each USER_LOG_IN with one notice for push key KEY and the
//                             signed-in openId, sent to 127.0.0.1:13602
//   PUSHCOURIER_CONNECT=1     sends a server connection before that notice
#include <sys/socket.h>

#include <memory>
#include <string>

#include <json/json.h>

#include "outside/datagramkit/DatagramKit.h"

namespace {

constexpr int kListenPort = 13601;
constexpr int kBridgePort = 13602;

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

void SendToBridge(int fd, const std::string& text) {
  sockaddr_in to = datagramkit::Loopback(kBridgePort);
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// What a push program does once a user signs in: it connects and a notice arrives for them.
void Answer(int fd, const std::string& datagram, const std::string& pushKey, bool connect) {
  Json::Value in;
  Json::CharReaderBuilder rb;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  if (!reader->parse(datagram.data(), datagram.data() + datagram.size(), &in, &errors) || !in.isObject()) return;
  if (in.get("cmd", "").asString() != "USER_LOG_IN") return;
  if (connect) {
    Json::Value connected(Json::objectValue);
    connected["cmd"] = "MQTT_CONNECT_SERVER_SUCCESS";
    connected["exdata"] = "";
    SendToBridge(fd, Compact(connected));
  }
  Json::Value target(Json::objectValue);
  target["module"] = pushKey;
  target["openId"] = in.get("openId", "").asString();
  Json::Value notice(Json::objectValue);
  notice["cmd"] = "MQTT_SUBSCRIBE_MSG_ARRIVED";
  notice["exdata"] = Compact(target);
  SendToBridge(fd, Compact(notice));
}

}  // namespace

int main() {
  const std::string record = datagramkit::Env("PUSHCOURIER_RECORD");
  const std::string pushKey = datagramkit::Env("PUSHCOURIER_NOTICE");
  const bool connect = datagramkit::Env("PUSHCOURIER_CONNECT") == "1";
  datagramkit::RecordStart(record);
  if (datagramkit::Env("PUSHCOURIER_LISTEN") != "1") return 0;
  return datagramkit::ServeDatagrams(kListenPort, record, [&](int fd, const std::string& datagram) {
    if (!pushKey.empty()) Answer(fd, datagram, pushKey, connect);
  });
}
