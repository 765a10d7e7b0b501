#pragma once
// A clipboard manager for one X display: it owns CLIPBOARD_MANAGER and, when a clipboard owner
// hands over its clipboard before it exits (a SAVE_TARGETS conversion), copies every target the
// owner offers, takes the CLIPBOARD selection itself and serves the copies until another
// program takes the clipboard.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace clipkeeper {

// One saved target: the data as the owner gave it.
struct SavedTarget {
  xcb_atom_t target = XCB_ATOM_NONE;
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 8;
  std::vector<std::uint8_t> data;
};

class ClipKeeper {
 public:
  // Each line the keeper reports (ready, hand-overs, what it serves); to standard output in main.
  using Print = std::function<void(const std::string& line)>;

  explicit ClipKeeper(Print print);
  ~ClipKeeper();
  ClipKeeper(const ClipKeeper&) = delete;
  ClipKeeper& operator=(const ClipKeeper&) = delete;

  // Connects to DISPLAY and takes CLIPBOARD_MANAGER; false with the reason when that fails or
  // another manager holds it.
  bool Start(std::string* error);
  // Serves until stopFd becomes readable (a signal's pipe) or the display goes; 0 after a stop,
  // 1 when the display was lost or another manager replaced this one.
  int Run(int stopFd);

 private:
  struct EventDeleter {
    void operator()(xcb_generic_event_t* e) const { std::free(e); }
  };
  using Event = std::unique_ptr<xcb_generic_event_t, EventDeleter>;
  struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  enum AtomIndex {
    kClipboard, kManager, kSaveTargets, kTargets, kMultiple, kTimestamp, kDelete, kInsertSelection,
    kInsertProperty, kIncr, kAtomPair, kNull, kManagerMessage, kDataProperty, kTimeProperty, kAtomCount
  };

  // The next event from the server within the time (ms, negative: no bound); null at the end of
  // the time, at a stop or when the connection broke.
  Event Poll(int timeoutMs);
  // The first new event the predicate accepts within the time; others wait in m_pending.
  Event WaitFor(const std::function<bool(const xcb_generic_event_t*)>& accept, int timeoutMs);
  // A server time stamp, from a property change on the keeper's window.
  bool ServerTime(xcb_timestamp_t* time);
  void Dispatch(const xcb_generic_event_t* event);

  void HandOver(const xcb_selection_request_event_t& request);
  std::vector<xcb_atom_t> TargetsToSave(const xcb_selection_request_event_t& request);
  // Converts CLIPBOARD to the target into the keeper's window; false when the owner refused,
  // did not answer in time or sent it piecewise.
  bool Fetch(xcb_atom_t target, xcb_timestamp_t time, int timeoutMs, SavedTarget* out);
  bool TakeClipboard();

  void AnswerManager(const xcb_selection_request_event_t& request);
  void Serve(const xcb_selection_request_event_t& request);
  bool WriteProperty(const xcb_selection_request_event_t& request, xcb_atom_t property, xcb_atom_t type,
                     std::uint8_t format, const void* data, std::uint32_t units);
  void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property);

  std::string AtomName(xcb_atom_t atom) const;
  bool IsSideEffectTarget(xcb_atom_t target) const;

  Print m_print;
  std::unique_ptr<xcb_connection_t, ConnectionDeleter> m_connection;
  xcb_window_t m_root = 0;
  xcb_window_t m_window = 0;
  xcb_atom_t m_atoms[kAtomCount] = {};
  xcb_timestamp_t m_managerTime = XCB_CURRENT_TIME;
  xcb_timestamp_t m_clipboardTime = XCB_CURRENT_TIME;
  bool m_owningClipboard = false;
  std::vector<SavedTarget> m_saved;
  std::deque<Event> m_pending;
  int m_stopFd = -1;
  bool m_stopped = false;
};

}  // namespace clipkeeper
