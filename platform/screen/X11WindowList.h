#pragma once
// The on-screen window list of an X display from an xcb connection of its own: the window
// manager's stacking list when it keeps one, else the root's mapped children.
// The server answers every request with a write of its own, so the properties a window rarely
// changes (class, pid, type, state, frame extents) are kept between queries and read again only
// after the server notifies a change; geometry, position and map state are asked every time.
#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/screen/ScreenService.h"

namespace OlmarScreen {

class X11WindowList {
 public:
  // The display of DISPLAY; an unusable connection gives empty lists.
  X11WindowList();
  ~X11WindowList();
  X11WindowList(const X11WindowList&) = delete;
  X11WindowList& operator=(const X11WindowList&) = delete;

  // Safe to call from any thread; calls are serialised.
  QVector<WindowEntry> Windows() const;

 private:
  enum AtomIndex {
    kClientListStacking, kWmPid, kWindowType, kTypeDesktop, kTypeDock, kWmState, kStateAbove, kFrameExtents,
    kSupportingWmCheck, kAtomCount
  };
  struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };

  // What a window's kept properties said when last read.
  struct Known {
    QString owner;
    qint64 pid = 0;
    int layer = 0;
    bool hasExtents = false;
    double left = 0, right = 0, top = 0, bottom = 0;
  };

  QVector<xcb_window_t> StackingTopFirst() const;
  QVector<xcb_window_t> MappedChildrenTopFirst() const;
  // The entries of these windows, top first; managed: they are clients inside frames.
  // Every window described goes into described.
  QVector<WindowEntry> Describe(const QVector<xcb_window_t>& wins, bool managed,
                                std::unordered_set<xcb_window_t>& described) const;
  void FramesByWalking(const std::vector<std::pair<int, xcb_window_t>>& entries, QVector<WindowEntry>& out) const;
  // Forgets what the notified changes and errors received so far make stale.
  void DrainEvents() const;
  // Stops watching windows this query did not describe.
  void ForgetAllBut(const std::unordered_set<xcb_window_t>& described) const;
  struct PropertyCookies;
  // Watches w for changes, then asks its kept properties.
  void SendPropertyRequests(xcb_window_t w, PropertyCookies& q) const;
  Known ReadProperties(const PropertyCookies& q) const;

  std::unique_ptr<xcb_connection_t, ConnectionDeleter> m_connection;
  xcb_window_t m_root = 0;
  xcb_atom_t m_atoms[kAtomCount] = {};
  mutable std::mutex m_mutex;
  mutable std::unordered_map<xcb_window_t, Known> m_known;
};

}  // namespace OlmarScreen
