/*
 * Turns the raw C arguments of the connector's calls into work for one shared link. Null pointers
 * are refused here first, then send and forward build a JSON frame and queue it, while connect,
 * command and close go to the link's own methods. Those calls run inside Guarded, so a throw ends
 * as a log line and a failure value rather than reaching the caller.
 */
#include "outside/bridgekit/Src/BridgeConnector.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "outside/bridgekit/Src/BridgeFrames.h"
#include "outside/bridgekit/Src/BridgeLog.h"

namespace bridgekit {

namespace {

// No exception leaves an operation: it becomes a logged line and the failure result.
template <typename Op>
auto Guarded(const char* operation, decltype(std::declval<Op&>()()) failure, Op&& op) noexcept {
  try {
    return op();
  } catch (const std::exception& e) {
    Log(std::string(operation) + " failed: " + e.what());
  } catch (...) {
    Log(std::string(operation) + " failed: unknown exception");
  }
  // Reached only after a catch. The type of failure is taken from what op returns, so op must
  // return a value, which is why the close lambdas end in return true.
  return failure;
}

}  // namespace

BridgeConnector::BridgeConnector() : m_link(std::make_shared<BridgeLink>()) {}

BridgeConnector::~BridgeConnector() {
  // Runs even when the caller has already called close(), so the link's Close must accept being
  // called a second time.
  Guarded("close", true, [&] {
    m_link->Close();
    return true;
  });
}

bool BridgeConnector::connect(const char* path, const char* host, int port) {
  return Guarded("connect", false, [&] {
    if (!path || !host) {
      Log("connect without a path or host is refused");
      return false;
    }
    return m_link->Connect(path, host, port);
  });
}

void BridgeConnector::setMessageHandler(ITessaryMessageHandler* handler) { m_link->SetHandler(handler); }

bool BridgeConnector::send(const char* name, const char* message) {
  return Guarded("send", false, [&] {
    // SendFrame takes std::string, and building one from a null pointer is undefined, so the check
    // has to come first.
    if (!name || !message) {
      Log("send without a name or message is refused");
      return false;
    }
    return m_link->Queue(SendFrame(name, message), "send");
  });
}

bool BridgeConnector::forward(const char* source, const char** targets, int targetCount, const char* message) {
  return Guarded("forward", false, [&] {
    // A count of 0 passes even with null targets and gives a frame with an empty list; a null list
    // is refused only when the count says there is something to read.
    if (!source || !message || targetCount < 0 || (targetCount > 0 && !targets)) {
      Log("forward without a source, message or target list is refused");
      return false;
    }
    std::vector<std::string> list;
    for (int i = 0; i < targetCount; ++i) {
      if (!targets[i]) {
        // One null entry refuses the whole call: with three targets and the second null, nothing
        // is queued, not even for the first.
        Log("forward with an empty target is refused");
        return false;
      }
      list.emplace_back(targets[i]);
    }
    return m_link->Queue(ForwardFrame(source, list, message), "forward");
  });
}

bool BridgeConnector::command(const char* name, const char* data, char** reply, int timeoutMs) {
  return Guarded("command", false, [&] {
    if (!name) {
      Log("command without a name is refused");
      return false;
    }
    // Null data is sent as an empty text, and reply is passed on as it is because the caller may
    // leave it null.
    return m_link->Command(name, data ? data : "", reply, timeoutMs);
  });
}

bool BridgeConnector::unusedSlot3() { return false; }
bool BridgeConnector::unusedSlot6() { return false; }
bool BridgeConnector::unusedSlot7() { return false; }

void BridgeConnector::close() {
  Guarded("close", true, [&] {
    m_link->Close();
    return true;
  });
}

}  // namespace bridgekit

ITessaryConnector* TessaryConnectorClassFactory::createTessaryConnector() {
  try {
    return new bridgekit::BridgeConnector();
  } catch (...) {
    // Written straight to stderr from a fixed text, so that reporting a failed allocation does not
    // need to build a string.
    std::fprintf(stderr, "libBridgeKit: cannot make a connector\n");
    return nullptr;
  }
}
