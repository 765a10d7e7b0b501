/*
 * Lists the on-screen windows of an X server, sending requests in batches so that a long list
 * costs few round trips. A query takes its window ids from the manager's stacking list if that
 * manager still answers, else from the root's children, and describes each id from kept properties
 * and freshly asked geometry. Property events remove kept entries that went stale, and each query
 * ends by dropping the windows it did not meet. The helpers share that map and the connection's
 * event queue, and rely on the lock taken by the public query.
 */
#include "platform/screen/X11WindowList.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace OlmarScreen {

namespace {

// The longest property read, in 32-bit units: a stacking list of this many windows is plenty.
constexpr uint32_t kPropertyLongs = 4096;
// Managers nest a client this deep at most before its frame.
constexpr int kMaxFrameDepth = 8;

// Owns one xcb reply, which is allocated with malloc and left to the caller to free. Null is fine,
// as free accepts it. Copying is off because two owners would free the same reply.
template <typename T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
};

QVector<xcb_atom_t> AtomsOf(xcb_get_property_reply_t* r) {
  QVector<xcb_atom_t> out;
  // A window without the property answers with format 0, so that case ends here as an empty list
  // too.
  if (!r || r->format != 32) return out;
  const auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
  // The value length is in bytes and an atom takes four of them.
  const int n = xcb_get_property_value_length(r) / 4;
  for (int i = 0; i < n; ++i) out.push_back(a[i]);
  return out;
}

// The class name (second string) of WM_CLASS, else its instance name.
QString ClassOf(xcb_get_property_reply_t* r) {
  if (!r || r->format != 8) return QString();
  const char* v = static_cast<const char*>(xcb_get_property_value(r));
  const int n = xcb_get_property_value_length(r);
  // WM_CLASS holds two zero-ended strings. "xterm", "XTerm" take 12 bytes: first is 5, the second
  // string starts at 6 and is 5 long. The bounded strnlen matters because a client may leave out
  // the last zero.
  const int first = static_cast<int>(strnlen(v, n));
  if (first + 1 < n) {
    const int second = static_cast<int>(strnlen(v + first + 1, n - first - 1));
    if (second > 0) return QString::fromUtf8(v + first + 1, second);
  }
  return QString::fromUtf8(v, first);
}

}  // namespace

X11WindowList::X11WindowList() {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  // xcb_connect returns an object even when it fails, and that one has to be disconnected as well.
  // m_connection then stays null, which Windows() answers with an empty list.
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return;
  }
  m_connection.reset(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display name chooses the screen, so the roots are walked up to that number. If they run
  // out first, m_root stays 0 and Windows() returns nothing.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  m_root = it.data->root;
  // The order must match AtomIndex, since the same index is used for the name, the cookie and
  // m_atoms.
  static const char* const kNames[kAtomCount] = {
      "_NET_CLIENT_LIST_STACKING", "_NET_WM_PID", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP",
      "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_FRAME_EXTENTS", "_NET_SUPPORTING_WM_CHECK"};
  xcb_intern_atom_cookie_t cookies[kAtomCount];
  // All names are sent before the first reply is awaited, which makes one round trip of nine. The
  // 0 asks the server to create names it does not know yet, so a manager started later uses these
  // same atoms.
  for (int i = 0; i < kAtomCount; ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(kNames[i])), kNames[i]);
  for (int i = 0; i < kAtomCount; ++i) {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], nullptr));
    m_atoms[i] = r.p ? r.p->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
}

X11WindowList::~X11WindowList() = default;

QVector<xcb_window_t> X11WindowList::StackingTopFirst() const {
  QVector<xcb_window_t> out;
  xcb_connection_t* c = m_connection.get();
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      c, xcb_get_property(c, 0, m_root, m_atoms[kClientListStacking], XCB_ATOM_WINDOW, 0, kPropertyLongs), nullptr));
  // No property, another type or another format all give an empty list, which sends the caller to
  // the root's children.
  if (!r.p || r.p->type != XCB_ATOM_WINDOW || r.p->format != 32) return out;
  const auto* w = static_cast<const xcb_window_t*>(xcb_get_property_value(r.p));
  // The list runs bottom to top.
  for (int i = xcb_get_property_value_length(r.p) / 4 - 1; i >= 0; --i) out.push_back(w[i]);
  return out;
}

QVector<xcb_window_t> X11WindowList::MappedChildrenTopFirst() const {
  QVector<xcb_window_t> out;
  xcb_connection_t* c = m_connection.get();
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, m_root), nullptr));
  if (!tree.p) return out;
  const xcb_window_t* kids = xcb_query_tree_children(tree.p);
  const int n = xcb_query_tree_children_length(tree.p);
  std::vector<xcb_get_window_attributes_cookie_t> attrs(n);
  // Asked for all children before any answer is read, so the whole method takes two round trips:
  // the tree, then the attributes.
  for (int i = 0; i < n; ++i) attrs[i] = xcb_get_window_attributes(c, kids[i]);
  std::vector<bool> mapped(n, false);
  for (int i = 0; i < n; ++i) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
    // Input-only windows show nothing and are left out. A child destroyed since the tree was read
    // has no reply and counts as unmapped.
    mapped[i] = a.p && a.p->map_state == XCB_MAP_STATE_VIEWABLE && a.p->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
  }
  // Children come bottom to top.
  for (int i = n - 1; i >= 0; --i)
    if (mapped[i]) out.push_back(kids[i]);
  return out;
}

QVector<WindowEntry> X11WindowList::Windows() const {
  xcb_connection_t* c = m_connection.get();
  // Both are set in the constructor and not changed later, so they can be tested before the lock
  // is taken.
  if (!c || !m_root) return {};
  std::lock_guard<std::mutex> lock(m_mutex);
  // A manager that ended leaves its stacking list behind: it counts only while its check window
  // names itself. That answer is read after the list's requests, so it costs no round trip.
  xcb_get_property_cookie_t check =
      xcb_get_property(c, 0, m_root, m_atoms[kSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);
  // This may come back empty, but the check request above is already on its way, so its reply is
  // read below in either case.
  const QVector<xcb_window_t> stacking = m_atoms[kClientListStacking] ? StackingTopFirst() : QVector<xcb_window_t>();
  xcb_window_t checkWindow = XCB_WINDOW_NONE;
  {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, check, nullptr));
    if (r.p && r.p->format == 32 && xcb_get_property_value_length(r.p) >= 4)
      checkWindow = *static_cast<const xcb_window_t*>(xcb_get_property_value(r.p));
  }
  bool alive = false;
  QVector<WindowEntry> out;
  // Collects the windows of both attempts, so a fallback does not throw away what was just learned
  // about the stacking list's windows.
  std::unordered_set<xcb_window_t> described;
  if (checkWindow != XCB_WINDOW_NONE && !stacking.isEmpty()) {
    // Sent ahead of Describe and read after it, so the proof that the manager lives shares
    // Describe's round trip. If the proof fails, the list built meanwhile is discarded and
    // replaced by the root's children.
    xcb_get_property_cookie_t self =
        xcb_get_property(c, 0, checkWindow, m_atoms[kSupportingWmCheck], XCB_ATOM_WINDOW, 0, 1);
    out = Describe(stacking, true, described);
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, self, nullptr));
    alive = r.p && r.p->format == 32 && xcb_get_property_value_length(r.p) >= 4 &&
            *static_cast<const xcb_window_t*>(xcb_get_property_value(r.p)) == checkWindow;
  }
  if (!alive) out = Describe(MappedChildrenTopFirst(), false, described);
  ForgetAllBut(described);
  return out;
}

// The property requests in flight for one window. SendPropertyRequests fills it and ReadProperties
// collects the replies, once per filling, because a reply can be taken a single time.
struct X11WindowList::PropertyCookies {
  xcb_get_property_cookie_t cls, pid, type, state, extents;
};

void X11WindowList::SendPropertyRequests(xcb_window_t w, PropertyCookies& q) const {
  xcb_connection_t* c = m_connection.get();
  // Selected before the reads, so no change after a read goes unnotified.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Event masks are kept per client, so this replaces our own selection on the window and leaves
  // those of its owner and the manager alone.
  xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
  // Lengths count 32-bit units: one for the pid, four for the extents, up to 64 atoms for type and
  // state.
  q.cls = xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kPropertyLongs);
  q.pid = xcb_get_property(c, 0, w, m_atoms[kWmPid], XCB_ATOM_CARDINAL, 0, 1);
  q.type = xcb_get_property(c, 0, w, m_atoms[kWindowType], XCB_ATOM_ATOM, 0, 64);
  q.state = xcb_get_property(c, 0, w, m_atoms[kWmState], XCB_ATOM_ATOM, 0, 64);
  q.extents = xcb_get_property(c, 0, w, m_atoms[kFrameExtents], XCB_ATOM_CARDINAL, 0, 4);
}

// Collects all five replies before looking at them. A property that is missing or has the wrong
// format leaves its default, so a window without a pid gets 0 and one without extents gets zero
// margins. A window that has vanished yields a default record, which Describe then erases.
X11WindowList::Known X11WindowList::ReadProperties(const PropertyCookies& q) const {
  xcb_connection_t* c = m_connection.get();
  Reply<xcb_get_property_reply_t> cls(xcb_get_property_reply(c, q.cls, nullptr));
  Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, q.pid, nullptr));
  Reply<xcb_get_property_reply_t> type(xcb_get_property_reply(c, q.type, nullptr));
  Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, q.state, nullptr));
  Reply<xcb_get_property_reply_t> extents(xcb_get_property_reply(c, q.extents, nullptr));
  Known k;
  k.owner = ClassOf(cls.p);
  if (pid.p && pid.p->format == 32 && xcb_get_property_value_length(pid.p) >= 4)
    k.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.p));
  // Sixteen bytes are the four margins, in the order left, right, top, bottom. hasExtents tells
  // reported zero margins from none reported, and that decides whether the frame is searched for.
  if (extents.p && extents.p->format == 32 && xcb_get_property_value_length(extents.p) >= 16) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(extents.p));
    k.hasExtents = true;
    k.left = v[0], k.right = v[1], k.top = v[2], k.bottom = v[3];
  }
  const QVector<xcb_atom_t> types = AtomsOf(type.p);
  const QVector<xcb_atom_t> states = AtomsOf(state.p);
  // The desktop type is tested first, so a desktop window that is also marked as above still gets
  // -1.
  if (types.contains(m_atoms[kTypeDesktop])) k.layer = -1;
  else if (types.contains(m_atoms[kTypeDock]) || states.contains(m_atoms[kStateAbove])) k.layer = 1;
  return k;
}

void X11WindowList::DrainEvents() const {
  xcb_connection_t* c = m_connection.get();
  // Errors of requests whose replies were taken without an error slot land here too.
  while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
    // The top bit marks an event that another client sent; it is masked off so that such a notice
    // counts too.
    if ((e->response_type & ~0x80) == XCB_PROPERTY_NOTIFY) {
      const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
      // Changes of other properties, such as a title, leave the entry in place. An erased window
      // looks unknown to the next Describe, which reads all its properties again.
      if (p->atom == XCB_ATOM_WM_CLASS || p->atom == m_atoms[kWmPid] || p->atom == m_atoms[kWindowType] ||
          p->atom == m_atoms[kWmState] || p->atom == m_atoms[kFrameExtents])
        m_known.erase(p->window);
    }
    std::free(e);
  }
}

// Entry and watch go together: a window that keeps its entry but loses its watch would show old
// properties, and one watched without an entry would send events for nothing.
void X11WindowList::ForgetAllBut(const std::unordered_set<xcb_window_t>& described) const {
  xcb_connection_t* c = m_connection.get();
  const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
  for (auto it = m_known.begin(); it != m_known.end();) {
    if (described.count(it->first)) {
      ++it;
      continue;
    }
    // A window already gone answers with an error, dropped with the next query's events.
    xcb_change_window_attributes(c, it->first, XCB_CW_EVENT_MASK, &none);
    // erase returns the next element, so the loop does not step again here.
    it = m_known.erase(it);
  }
  // These requests have no reply to wait for; without the flush they could sit in the output
  // buffer until the next query.
  xcb_flush(c);
}

// Works in passes over indexes shared by wins, q and answers: drop stale entries, send everything,
// read everything, read reused ids again, then build the entries. A window that vanishes between
// passes is left out and does not spoil the rest.
QVector<WindowEntry> X11WindowList::Describe(const QVector<xcb_window_t>& wins, bool managed,
                                             std::unordered_set<xcb_window_t>& described) const {
  QVector<WindowEntry> out;
  xcb_connection_t* c = m_connection.get();
  const int n = wins.size();
  // Every change notified before the list's reply has been received by now.
  DrainEvents();

  // Every request goes out before the first reply is read: one round trip for the whole list.
  struct Pending {
    // Whether the window had an entry when requests were sent. It is remembered because m_known
    // changes while replies are read, and because properties holds valid cookies just when this is
    // false.
    bool known = false;
    PropertyCookies properties;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_window_attributes_cookie_t attributes;
  };
  std::vector<Pending> q(n);
  for (int i = 0; i < n; ++i) {
    const xcb_window_t w = wins[i];
    q[i].known = m_known.count(w) > 0;
    if (!q[i].known) SendPropertyRequests(w, q[i].properties);
    q[i].geometry = xcb_get_geometry(c, w);
    // Gives the window's inner corner in root coordinates at whatever depth it sits; the position
    // in the geometry reply is relative to the parent, which may be a frame.
    q[i].origin = xcb_translate_coordinates(c, w, m_root, 0, 0);
    q[i].attributes = xcb_get_window_attributes(c, w);
  }
  struct Answer {
    Reply<xcb_get_geometry_reply_t> g;
    Reply<xcb_translate_coordinates_reply_t> at;
    bool viewable;
    Answer(xcb_get_geometry_reply_t* g_, xcb_translate_coordinates_reply_t* at_, bool v) : g(g_), at(at_), viewable(v) {}
  };
  std::vector<std::unique_ptr<Answer>> answers(n);
  std::vector<int> renewed;  // windows of the same id that are not the ones watched
  for (int i = 0; i < n; ++i) {
    const xcb_window_t w = wins[i];
    if (!q[i].known) {
      // Stored before it is known whether the window still exists; the attributes reply below
      // settles that and takes the entry out again.
      const Known k = ReadProperties(q[i].properties);
      m_known[w] = k;
    }
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, q[i].attributes, nullptr));
    answers[i] = std::make_unique<Answer>(xcb_get_geometry_reply(c, q[i].geometry, nullptr),
                                          xcb_translate_coordinates_reply(c, q[i].origin, nullptr),
                                          a.p && a.p->map_state == XCB_MAP_STATE_VIEWABLE);
    if (!a.p) {
      m_known.erase(w);  // gone: nothing of it is kept
      continue;
    }
    described.insert(w);
    // A window destroyed and its id given to a new one loses the watch: read it again.
    if (q[i].known && !(a.p->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) renewed.push_back(i);
  }
  // Costs one more round trip, and just when an id was reused. Sending the requests also sets the
  // watch again, so the new entry can be trusted in the next query.
  if (!renewed.empty()) {
    std::vector<PropertyCookies> again(renewed.size());
    for (std::size_t j = 0; j < renewed.size(); ++j) SendPropertyRequests(wins[renewed[j]], again[j]);
    for (std::size_t j = 0; j < renewed.size(); ++j) m_known[wins[renewed[j]]] = ReadProperties(again[j]);
  }

  std::vector<std::pair<int, xcb_window_t>> unframed;  // entry and window: no frame extents named
  for (int i = 0; i < n; ++i) {
    const Answer& r = *answers[i];
    // Minimised windows and those on other desks are unmapped: not on screen.
    if (!r.g.p || !r.at.p || !r.viewable) continue;
    const auto it = m_known.find(wins[i]);
    // Covers a window without an entry, such as one whose attributes request failed.
    if (it == m_known.end()) continue;
    const Known& k = it->second;
    WindowEntry e;
    e.owner = k.owner;
    e.pid = k.pid;
    e.layer = k.layer;
    // The frame: the window with its border and the decorations its manager reports around it.
    const int b = r.g.p->border_width;
    // out.size() is the index this entry gets when it is pushed below, so the walk can correct its
    // bounds in place. Children of the root need no walk, as they are outermost already.
    if (!k.hasExtents && managed) unframed.emplace_back(out.size(), wins[i]);
    // The translated corner lies inside border and decorations, so both are taken off. A 400x300
    // client at 105,130 with no border and margins left 5, right 5, top 30, bottom 5 gives 100,100
    // and 410x335.
    e.bounds = QRectF(r.at.p->dst_x - b - k.left, r.at.p->dst_y - b - k.top, r.g.p->width + 2 * b + k.left + k.right,
                      r.g.p->height + 2 * b + k.top + k.bottom);
    out.push_back(e);
  }
  if (!unframed.empty()) FramesByWalking(unframed, out);
  return out;
}

// A manager without frame extents: the frame is the window's ancestor among the root's
// children, found one level per round for all such windows at once.
void X11WindowList::FramesByWalking(const std::vector<std::pair<int, xcb_window_t>>& entries,
                                    QVector<WindowEntry>& out) const {
  xcb_connection_t* c = m_connection.get();
  const int n = static_cast<int>(entries.size());
  // Starts at the client itself and climbs towards the root, one parent per round.
  std::vector<xcb_window_t> frame(n);
  for (int i = 0; i < n; ++i) frame[i] = entries[i].second;
  std::vector<bool> done(n, false);
  // For a client in a wrapper in a frame, round 0 reaches the wrapper, round 1 the frame, and
  // round 2 sees the root as parent and stops. A chain that is deeper than the limit keeps the
  // ancestor reached last.
  for (int round = 0; round < kMaxFrameDepth; ++round) {
    std::vector<xcb_query_tree_cookie_t> trees(n);
    bool any = false;
    for (int i = 0; i < n; ++i)
      if (!done[i]) {
        trees[i] = xcb_query_tree(c, frame[i]);
        any = true;
      }
    if (!any) break;
    for (int i = 0; i < n; ++i) {
      // No request was sent for a finished window this round, so its cookie must not be waited
      // for.
      if (done[i]) continue;
      Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, trees[i], nullptr));
      // A failed query also ends the climb, at the last window that was reached.
      if (!t.p || t.p->parent == m_root || t.p->parent == XCB_WINDOW_NONE) done[i] = true;
      else frame[i] = t.p->parent;
    }
  }
  std::vector<xcb_get_geometry_cookie_t> geoms(n);
  for (int i = 0; i < n; ++i) geoms[i] = xcb_get_geometry(c, frame[i]);
  for (int i = 0; i < n; ++i) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geoms[i], nullptr));
    // The ancestor is gone: the bounds Describe computed stay.
    if (!g.p) continue;
    const int b = g.p->border_width;
    // For a child of the root, x and y are already root coordinates of the border's outer corner.
    // Width and height leave the border out, so it is added for both sides.
    out[entries[i].first].bounds = QRectF(g.p->x, g.p->y, g.p->width + 2 * b, g.p->height + 2 * b);
  }
}

}  // namespace OlmarScreen
