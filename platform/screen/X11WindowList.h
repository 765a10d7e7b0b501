#pragma once
// The on-screen window list of an X display from an xcb connection of its own: the window
// manager's stacking list when it keeps one, else the root's mapped children.
#include <xcb/xcb.h>

#include <memory>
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

  QVector<WindowEntry> Windows() const;

 private:
  enum AtomIndex {
    kClientListStacking, kWmPid, kWindowType, kTypeDesktop, kTypeDock, kWmState, kStateAbove, kFrameExtents,
    kSupportingWmCheck, kAtomCount
  };
  struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };

  QVector<xcb_window_t> StackingTopFirst() const;
  QVector<xcb_window_t> MappedChildrenTopFirst() const;
  // The entries of these windows, top first; managed: they are clients inside frames.
  QVector<WindowEntry> Describe(const QVector<xcb_window_t>& wins, bool managed) const;
  void FramesByWalking(const std::vector<std::pair<int, xcb_window_t>>& entries, QVector<WindowEntry>& out) const;

  std::unique_ptr<xcb_connection_t, ConnectionDeleter> m_connection;
  xcb_window_t m_root = 0;
  xcb_atom_t m_atoms[kAtomCount] = {};
};

}  // namespace OlmarScreen
