/*
 * Keeps clipboard contents alive on X11 after the program that owned them exits. Start opens the
 * display, creates a hidden window and takes the CLIPBOARD_MANAGER selection; Run then handles
 * events until stopped. A SAVE_TARGETS request makes HandOver copy the owner's data, target by
 * target, into m_saved and take over CLIPBOARD, after which Serve answers readers from those
 * copies. Some steps wait for a particular event in the middle of handling another; WaitFor parks
 * whatever else arrives in m_pending, which Run empties before it polls again. Start must succeed
 * before Run is called.
 */
#include "outside/clipkeeper/ClipKeeper.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace clipkeeper {

namespace {

// An owner that is exiting waits about five seconds for the manager to finish copying; every
// conversion and the whole hand-over stay inside that.
constexpr int kFetchTimeoutMs = 2000;
// Two targets that each use up their 2000 ms spend the whole budget, and the targets after them
// are left out.
constexpr int kHandOverBudgetMs = 4000;
constexpr int kTimeStampTimeoutMs = 2000;
// A property read asks for everything at once (the length is counted in 32-bit units).
constexpr std::uint32_t kWholeProperty = 0x1fffffff;
// Room for the ChangeProperty request's own fields within the server's request limit.
constexpr std::uint32_t kRequestHeaderBytes = 24;
// A refused conversion's property.
constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;

// The name at position i is interned into m_atoms[i], so the order must follow the atom index
// constants. The static_assert in Start compares the count, not the order.
const char* const kAtomNames[] = {
    "CLIPBOARD", "CLIPBOARD_MANAGER", "SAVE_TARGETS", "TARGETS", "MULTIPLE", "TIMESTAMP", "DELETE",
    "INSERT_SELECTION", "INSERT_PROPERTY", "INCR", "ATOM_PAIR", "NULL", "MANAGER", "_CLIPKEEPER_DATA",
    "_CLIPKEEPER_TIME"};

// The top bit marks events sent by another client with SendEvent. Selection answers arrive that
// way: 0x9f becomes 0x1f, which is SelectionNotify.
int Kind(const xcb_generic_event_t* e) { return e->response_type & ~0x80; }

// Whole milliseconds left, rounded down and never negative, so the result cannot turn into poll's
// endless wait.
int Remaining(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ClipKeeper::ClipKeeper(Print print) : m_print(std::move(print)) {}

ClipKeeper::~ClipKeeper() = default;

// On failure it returns false with the reason in *error, so error must not be null. The order
// matters: atoms and window have to exist before a selection can be asked for or taken.
bool ClipKeeper::Start(std::string* error) {
  static_assert(sizeof(kAtomNames) / sizeof(kAtomNames[0]) == kAtomCount, "one name per atom index");
  int screenNumber = 0;
  // xcb_connect returns an object even when it fails, so the error state is tested instead of a
  // null pointer.
  m_connection.reset(xcb_connect(nullptr, &screenNumber));
  if (xcb_connection_has_error(m_connection.get())) {
    *error = "cannot open the display (DISPLAY unset or unusable)";
    return false;
  }
  xcb_connection_t* c = m_connection.get();
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display string may name a screen: ":0.1" gives 1, hence one step. Running out of screens
  // leaves rem at 0.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    *error = "the display names no such screen";
    return false;
  }
  m_root = it.data->root;

  // All requests go out before the first reply is read, so 15 atoms cost about one round trip
  // instead of 15.
  xcb_intern_atom_cookie_t cookies[kAtomCount];
  for (int i = 0; i < kAtomCount; ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  for (int i = 0; i < kAtomCount; ++i) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookies[i], nullptr),
                                                                          &std::free);
    if (!reply) {
      *error = std::string("cannot intern ") + kAtomNames[i];
      return false;
    }
    m_atoms[i] = reply->atom;
  }

  // An unmapped window: the requestor of the keeper's conversions and the owner of its selections.
  m_window = xcb_generate_id(c);
  // ServerTime depends on this mask: without it no PropertyNotify arrives and the wait runs out.
  // Selection events need no mask.
  const std::uint32_t mask = XCB_CW_EVENT_MASK;
  const std::uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, mask, values);
  const char name[] = "clipkeeper";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof(name) - 1,
                      name);

  // A manager that is already running is left in place, not displaced.
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_atoms[kManager]), nullptr), &std::free);
  if (owner && owner->owner != XCB_NONE) {
    *error = "another clipboard manager holds CLIPBOARD_MANAGER";
    return false;
  }
  // Selection ownership needs a real server time. The same value goes into the announcement and
  // answers TIMESTAMP requests later.
  if (!ServerTime(&m_managerTime)) {
    *error = "the server gave no time stamp";
    return false;
  }
  // Taking a selection has no reply, and the server ignores a request with an outdated time, so
  // the owner is read back to confirm it.
  xcb_set_selection_owner(c, m_window, m_atoms[kManager], m_managerTime);
  owner.reset(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_atoms[kManager]), nullptr));
  if (!owner || owner->owner != m_window) {
    *error = "could not take CLIPBOARD_MANAGER";
    return false;
  }
  // Manager selections announce their new owner to the root's listeners.
  xcb_client_message_event_t announce{};
  announce.response_type = XCB_CLIENT_MESSAGE;
  announce.format = 32;
  announce.window = m_root;
  announce.type = m_atoms[kManagerMessage];
  // The fields follow the MANAGER convention: time, selection atom, owner window.
  announce.data.data32[0] = m_managerTime;
  announce.data.data32[1] = m_atoms[kManager];
  announce.data.data32[2] = m_window;
  xcb_send_event(c, 0, m_root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&announce));
  xcb_flush(c);
  return true;
}

// Returns 0 after a stop and 1 when the display or the manager selection is lost. A negative
// stopFd means that there is no stop descriptor.
int ClipKeeper::Run(int stopFd) {
  m_stopFd = stopFd;
  m_print("ready");
  while (!m_stopped) {
    Event event;
    // Parked events arrived before anything still on the connection, so they go first to keep the
    // server's order.
    if (!m_pending.empty()) {
      event = std::move(m_pending.front());
      m_pending.pop_front();
    } else {
      event = Poll(-1);
    }
    // The stop may come from this Poll or from a wait nested in the last Dispatch; an event
    // already in hand is then dropped.
    if (m_stopped) break;
    if (!event) {
      if (xcb_connection_has_error(m_connection.get())) {
        m_print("error: the display connection was lost");
        return 1;
      }
      continue;
    }
    const int kind = Kind(event.get());
    // Tested here and not in Dispatch because losing the manager selection ends the loop. A clear
    // for CLIPBOARD goes on to Dispatch.
    if (kind == XCB_SELECTION_CLEAR &&
        reinterpret_cast<const xcb_selection_clear_event_t*>(event.get())->selection == m_atoms[kManager]) {
      m_print("error: another clipboard manager took CLIPBOARD_MANAGER");
      return 1;
    }
    Dispatch(event.get());
  }
  m_print("stopped");
  return 0;
}

// A negative timeout waits without limit. Null means time-out, stop, lost connection or a failed
// poll; callers tell them apart by m_stopped and the connection's error state.
ClipKeeper::Event ClipKeeper::Poll(int timeoutMs) {
  xcb_connection_t* c = m_connection.get();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    // XCB may already have read events off the socket, and poll would not report those, so its
    // queue is looked at before sleeping.
    if (xcb_generic_event_t* e = xcb_poll_for_event(c)) return Event(e);
    if (xcb_connection_has_error(c)) return nullptr;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    const int wait = timeoutMs < 0 ? -1 : Remaining(end);
    if (timeoutMs >= 0 && wait == 0) return nullptr;
    const int n = ::poll(fds, m_stopFd >= 0 ? 2 : 1, wait);
    // An interrupted call goes round again with the time left computed afresh, so signals do not
    // stretch the wait.
    if (n < 0 && errno != EINTR) return nullptr;
    // The descriptor is tested but not read. m_stopped stays set, which makes later WaitFor calls
    // return at once.
    if (m_stopFd >= 0 && (fds[1].revents & POLLIN)) {
      m_stopped = true;
      return nullptr;
    }
  }
}

// Returns the first newly arriving event that accept takes, or null on time-out, stop or error. It
// does not search m_pending, so the request that causes the event must be made just before the
// wait.
ClipKeeper::Event ClipKeeper::WaitFor(const std::function<bool(const xcb_generic_event_t*)>& accept,
                                      int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int left = Remaining(end);
    if (left == 0 || m_stopped) return nullptr;
    Event e = Poll(left);
    if (!e) return nullptr;
    if (accept(e.get())) return e;
    // Other clients' requests must not be lost during a wait; Run dispatches them afterwards.
    m_pending.push_back(std::move(e));
  }
}

bool ClipKeeper::ServerTime(xcb_timestamp_t* time) {
  // Appending nothing changes no data but still brings a PropertyNotify with the server's time.
  xcb_change_property(m_connection.get(), XCB_PROP_MODE_APPEND, m_window, m_atoms[kTimeProperty], XCB_ATOM_STRING, 8,
                      0, nullptr);
  // Without the flush the request could sit in the output buffer while WaitFor waits for its
  // effect.
  xcb_flush(m_connection.get());
  const xcb_atom_t atom = m_atoms[kTimeProperty];
  const xcb_window_t window = m_window;
  Event e = WaitFor(
      [atom, window](const xcb_generic_event_t* ev) {
        if (Kind(ev) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
        return p->window == window && p->atom == atom;
      },
      kTimeStampTimeoutMs);
  if (!e) return false;
  *time = reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time;
  return true;
}

// Routes requests by selection. Requests for a selection the keeper does not hold are refused and
// not ignored, since a silent requestor would wait for its own time-out.
void ClipKeeper::Dispatch(const xcb_generic_event_t* event) {
  switch (Kind(event)) {
    case XCB_SELECTION_REQUEST: {
      const auto& request = *reinterpret_cast<const xcb_selection_request_event_t*>(event);
      if (request.selection == m_atoms[kManager]) {
        if (request.target == m_atoms[kSaveTargets])
          HandOver(request);
        else
          AnswerManager(request);
      } else if (request.selection == m_atoms[kClipboard] && m_owningClipboard) {
        Serve(request);
      } else {
        Notify(request, XCB_ATOM_NONE);
      }
      break;
    }
    case XCB_SELECTION_CLEAR: {
      const auto* clear = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
      // Once another program owns the clipboard the copies are out of date, so both the flag and
      // the data go.
      if (clear->selection == m_atoms[kClipboard] && m_owningClipboard) {
        m_owningClipboard = false;
        m_saved.clear();
        m_print("clipboard taken by another owner; copies dropped");
      }
      break;
    }
    default:
      break;  // property changes of the keeper's own window, errors of refused requests
  }
}

// The requestor is normally the clipboard owner about to exit: it waits for the Notify at the end
// and meanwhile answers the conversions made here. A target that fails is left out; one good copy
// is enough to go on to taking the clipboard.
void ClipKeeper::HandOver(const xcb_selection_request_event_t& request) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandOverBudgetMs);
  const std::vector<xcb_atom_t> targets = TargetsToSave(request);
  std::vector<SavedTarget> saved;
  for (xcb_atom_t target : targets) {
    // These targets describe the selection or act on it, so there is no content to copy.
    if (IsSideEffectTarget(target)) continue;
    const int left = Remaining(end);
    if (left == 0) {
      m_print("hand-over: out of time, the remaining targets are left");
      break;
    }
    SavedTarget copy;
    if (Fetch(target, request.time, left < kFetchTimeoutMs ? left : kFetchTimeoutMs, &copy))
      saved.push_back(std::move(copy));
  }
  bool ok = !saved.empty();
  // With nothing fetched, earlier copies and the present ownership stay as they were.
  if (ok) {
    m_saved = std::move(saved);
    ok = TakeClipboard();
  }
  std::string names;
  for (const auto& s : m_saved) names += " " + AtomName(s.target) + "(" + std::to_string(s.data.size()) + ")";
  m_print(ok ? "saved " + std::to_string(m_saved.size()) + " targets:" + names : "hand-over failed: nothing saved");
  // Success is told by the request's property holding a NULL of no length.
  const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
  if (ok) {
    xcb_change_property(m_connection.get(), XCB_PROP_MODE_REPLACE, request.requestor, property, m_atoms[kNull], 32,
                        0, nullptr);
  }
  // Sent last, because the requestor may exit as soon as it arrives.
  Notify(request, ok ? property : kNoAtom);
}

std::vector<xcb_atom_t> ClipKeeper::TargetsToSave(const xcb_selection_request_event_t& request) {
  xcb_connection_t* c = m_connection.get();
  std::vector<xcb_atom_t> out;
  // The owner may name the targets to keep in the request's property; else all it offers.
  if (request.property != XCB_ATOM_NONE) {
    // The property is read without deleting it; it belongs to the requestor, and HandOver replaces
    // it on success.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, request.requestor, request.property, XCB_ATOM_ATOM, 0,
                                                   kWholeProperty),
                               nullptr),
        &std::free);
    // A property of another type or width counts as no list, and the owner's TARGETS are used
    // instead.
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
      // The length is in bytes and an atom takes 4, so 12 bytes are 3 atoms.
      out.assign(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
    }
  }
  if (!out.empty()) return out;
  SavedTarget list;
  // An empty result here makes the whole hand-over fail with nothing saved.
  if (!Fetch(m_atoms[kTargets], request.time, kFetchTimeoutMs, &list) || list.format != 32) return out;
  const auto* atoms = reinterpret_cast<const xcb_atom_t*>(list.data.data());
  out.assign(atoms, atoms + list.data.size() / 4);
  return out;
}

// Asks the clipboard owner to convert to one target and copies the result out of the keeper's
// property. It fills out on success alone; the failures it meets are printed and return false.
bool ClipKeeper::Fetch(xcb_atom_t target, xcb_timestamp_t time, int timeoutMs, SavedTarget* out) {
  xcb_connection_t* c = m_connection.get();
  const xcb_atom_t property = m_atoms[kDataProperty];
  // Removes what an earlier conversion may have left, so that old data is not read as this answer.
  xcb_delete_property(c, m_window, property);
  xcb_convert_selection(c, m_window, m_atoms[kClipboard], target, property, time);
  xcb_flush(c);
  const xcb_window_t window = m_window;
  const xcb_atom_t clipboard = m_atoms[kClipboard];
  // Matching on the target keeps a late answer to an earlier conversion from passing as this one.
  // Such an answer is parked and later ignored by Dispatch.
  Event e = WaitFor(
      [&](const xcb_generic_event_t* ev) {
        if (Kind(ev) != XCB_SELECTION_NOTIFY) return false;
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(ev);
        return n->requestor == window && n->selection == clipboard && n->target == target;
      },
      timeoutMs);
  if (!e) {
    m_print("hand-over: no answer for " + AtomName(target));
    return false;
  }
  // No property in the answer is how an owner refuses a conversion.
  if (reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property == XCB_ATOM_NONE) {
    m_print("hand-over: the owner refused " + AtomName(target));
    return false;
  }
  // Reading with the delete flag set also frees the property for the next target.
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty),
                             nullptr),
      &std::free);
  if (!reply || reply->type == XCB_ATOM_NONE) {
    m_print("hand-over: no data for " + AtomName(target));
    return false;
  }
  if (reply->type == m_atoms[kIncr]) {
    // An owner that is exiting sends everything at once; piecewise transfers are not kept.
    m_print("hand-over: " + AtomName(target) + " came piecewise and is left out");
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  out->target = target;
  out->type = reply->type;
  out->format = reply->format;
  out->data.assign(bytes, bytes + xcb_get_property_value_length(reply.get()));
  return true;
}

// Uses a fresh server time and reads the owner back, as Start does for the manager selection.
// m_clipboardTime changes on success alone, as Serve compares request times with it.
bool ClipKeeper::TakeClipboard() {
  xcb_connection_t* c = m_connection.get();
  xcb_timestamp_t now = XCB_CURRENT_TIME;
  if (!ServerTime(&now)) return false;
  xcb_set_selection_owner(c, m_window, m_atoms[kClipboard], now);
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, m_atoms[kClipboard]), nullptr), &std::free);
  m_owningClipboard = owner && owner->owner == m_window;
  if (m_owningClipboard) m_clipboardTime = now;
  return m_owningClipboard;
}

// Answers for the manager selection itself: which targets it supports and when it was taken.
// SAVE_TARGETS goes to HandOver instead, and other targets are refused.
void ClipKeeper::AnswerManager(const xcb_selection_request_event_t& request) {
  // Older clients may leave the property out; the convention is then to use the target atom as the
  // property name.
  const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
  if (request.target == m_atoms[kTargets]) {
    const xcb_atom_t list[] = {m_atoms[kTargets], m_atoms[kSaveTargets], m_atoms[kTimestamp]};
    WriteProperty(request, property, XCB_ATOM_ATOM, 32, list, 3);
    Notify(request, property);
  } else if (request.target == m_atoms[kTimestamp]) {
    WriteProperty(request, property, XCB_ATOM_INTEGER, 32, &m_managerTime, 1);
    Notify(request, property);
  } else {
    Notify(request, XCB_ATOM_NONE);
  }
}

// Answers a reader from m_saved. TARGETS and TIMESTAMP are built from the keeper's own state;
// MULTIPLE is not among the copies, so it is refused.
void ClipKeeper::Serve(const xcb_selection_request_event_t& request) {
  // Requests from before the keeper owned the clipboard are not its to answer.
  if (request.time != XCB_CURRENT_TIME && request.time < m_clipboardTime) {
    Notify(request, XCB_ATOM_NONE);
    return;
  }
  const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
  if (request.target == m_atoms[kTargets]) {
    // The two targets the keeper answers itself come first, then one entry for each saved copy.
    std::vector<xcb_atom_t> list = {m_atoms[kTargets], m_atoms[kTimestamp]};
    for (const auto& s : m_saved) list.push_back(s.target);
    const bool ok = WriteProperty(request, property, XCB_ATOM_ATOM, 32, list.data(),
                                  static_cast<std::uint32_t>(list.size()));
    Notify(request, ok ? property : kNoAtom);
    return;
  }
  if (request.target == m_atoms[kTimestamp]) {
    Notify(request, WriteProperty(request, property, XCB_ATOM_INTEGER, 32, &m_clipboardTime, 1) ? property : kNoAtom);
    return;
  }
  for (const auto& s : m_saved) {
    if (s.target != request.target) continue;
    // Lengths go to the server in units of the format: 12 bytes at format 32 are 3 units. Fetch
    // stores no copy of a missing property, so the format is 8, 16 or 32 and the divisor is not
    // zero.
    const std::uint32_t units = static_cast<std::uint32_t>(s.data.size() / (s.format / 8));
    const bool ok = WriteProperty(request, property, s.type, s.format, s.data.data(), units);
    m_print((ok ? "served " : "could not serve ") + AtomName(s.target) + " (" + std::to_string(s.data.size()) +
            " bytes)");
    Notify(request, ok ? property : kNoAtom);
    return;
  }
  m_print("refused " + AtomName(request.target));
  Notify(request, XCB_ATOM_NONE);
}

// Puts data on the requestor's window and reports whether the server accepted it. It has to run
// before Notify, since the requestor reads the property once told.
bool ClipKeeper::WriteProperty(const xcb_selection_request_event_t& request, xcb_atom_t property, xcb_atom_t type,
                               std::uint8_t format, const void* data, std::uint32_t units) {
  xcb_connection_t* c = m_connection.get();
  const std::uint64_t bytes = static_cast<std::uint64_t>(units) * (format / 8);
  // The limit comes in 4-byte units: 65535 units are 262140 bytes, which leaves 262116 for data
  // after the header allowance.
  const std::uint64_t limit = static_cast<std::uint64_t>(xcb_get_maximum_request_length(c)) * 4;
  // Larger data would need the piecewise protocol, which no reader of these tests asks for.
  if (bytes + kRequestHeaderBytes > limit) return false;
  // The checked form returns a failure to this call; unchecked, it would turn up later as an error
  // event and the requestor would be told of data it never got.
  const xcb_void_cookie_t cookie = xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                                               type, format, units, data);
  // A requestor that has gone makes the change fail; then the answer is a refusal.
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(c, cookie), &std::free);
  return !error;
}

// Ends each request with the requestor's own time, selection and target, by which it matches
// answer to question. A property of XCB_ATOM_NONE means refusal.
void ClipKeeper::Notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  // With an empty event mask the server delivers to the client that created the requestor window,
  // whatever events it selected.
  xcb_send_event(m_connection.get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(m_connection.get());
}

// Asks the server, one round trip per call, for text used in messages. An atom without a name
// comes out by number, such as "atom 412".
std::string ClipKeeper::AtomName(xcb_atom_t atom) const {
  xcb_connection_t* c = m_connection.get();
  std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&std::free)> reply(
      xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr), &std::free);
  if (!reply) return "atom " + std::to_string(atom);
  return std::string(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
}

// TARGETS, TIMESTAMP, MULTIPLE and SAVE_TARGETS carry no clipboard content, while DELETE and the
// INSERT targets ask the owner to change its own data. Fetching one of the latter could alter the
// document being saved from.
bool ClipKeeper::IsSideEffectTarget(xcb_atom_t target) const {
  for (AtomIndex i : {kTargets, kMultiple, kTimestamp, kSaveTargets, kDelete, kInsertSelection, kInsertProperty})
    if (target == m_atoms[i]) return true;
  return false;
}

}  // namespace clipkeeper
