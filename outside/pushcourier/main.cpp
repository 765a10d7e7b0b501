// PushCourier: a stand-in for the push program the push bridge starts. Settings come from the
// environment, because the bridge starts it without arguments:
//   PUSHCOURIER_RECORD=FILE   appends "start <pid>" at start and "datagram <text>" per datagram
//   PUSHCOURIER_LISTEN=1      binds 127.0.0.1:13601 and runs until SIGTERM or SIGINT; without it
//                             the program records its start and ends
//   PUSHCOURIER_NOTICE=KEY    answers each USER_LOG_IN with one notice for push key KEY and the
//                             signed-in openId, sent to 127.0.0.1:13602
//   PUSHCOURIER_CONNECT=1     sends a server connection before that notice
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <json/json.h>

namespace {

constexpr int kListenPort = 13601;
constexpr int kBridgePort = 13602;
constexpr int kPollMs = 200;

volatile std::sig_atomic_t g_quit = 0;

void OnSignal(int) { g_quit = 1; }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// One line per write, so a reader never sees half a line.
void Record(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  return Json::writeString(b, v);
}

void SendToBridge(int fd, const std::string& text) {
  sockaddr_in to = Loopback(kBridgePort);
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
  const std::string record = Env("PUSHCOURIER_RECORD");
  const std::string pushKey = Env("PUSHCOURIER_NOTICE");
  const bool connect = Env("PUSHCOURIER_CONNECT") == "1";
  Record(record, "start " + std::to_string(::getpid()));
  if (Env("PUSHCOURIER_LISTEN") != "1") return 0;

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at = Loopback(kListenPort);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) {
    Record(record, std::string("bind failed: ") + std::strerror(errno));
    std::cerr << "PushCourier: cannot bind 127.0.0.1:" << kListenPort << std::endl;
    return 1;
  }
  Record(record, "listening");
  char buffer[65536];
  while (!g_quit) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kPollMs);
    if (r <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) continue;
    std::string datagram(buffer, static_cast<std::size_t>(n));
    Record(record, "datagram " + datagram);
    if (!pushKey.empty()) Answer(fd, datagram, pushKey, connect);
  }
  ::close(fd);
  Record(record, "stop");
  return 0;
}
