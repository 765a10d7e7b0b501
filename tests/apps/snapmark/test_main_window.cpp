// The capture window while choosing and annotating: what a click, a drag, a move, the tools and
// undo leave as selection, tool bar and layers, on each of three screens; the frozen picture and
// its dark copy; which window hovering makes current.
#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "apps/snapmark/SelectionView.h"
#include "apps/snapmark/TBaseLayer.h"
#include "apps/snapmark/ToolBarView.h"
#include "tests/apps/snapmark/test_main_window_kit.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace mainwindowtest;
using namespace snapmarktest;
using SnapMark::ToolBarView;

// Down, Drag and Up exist beside the whole gestures so that a case can stop halfway: the one that
// ends on a Drag leaves the window in kMoving.
enum class Op { Hover, Click, Down, Drag, Up, Span, Stroke, Tool, Undo };
// Which fields count depends on op: Span reads p and q, Tool reads only tool, Undo reads none, and
// the others read p alone. Points are the window's own, y upwards.
struct Step {
  Op op;
  QPointF p;
  QPointF q;  // Span's second corner
  std::int64_t tool = 0;
};
Step Click(double x, double y) { return {Op::Click, {x, y}, {}, 0}; }
Step Down(double x, double y) { return {Op::Down, {x, y}, {}, 0}; }
Step Drag(double x, double y) { return {Op::Drag, {x, y}, {}, 0}; }
Step Up(double x, double y) { return {Op::Up, {x, y}, {}, 0}; }
Step Span(QPointF a, QPointF b) { return {Op::Span, a, b, 0}; }
Step Stroke(double x, double y) { return {Op::Stroke, {x, y}, {}, 0}; }
Step Tool(std::int64_t t) { return {Op::Tool, {}, {}, t}; }
Step Undo() { return {Op::Undo, {}, {}, 0}; }

// The region most layer cases annotate: (200, 200, 600, 400).
const Step kRegion = Span({200, 200}, {800, 600});

using Layers = std::vector<std::pair<std::int64_t, std::int64_t>>;  // type, state; oldest first

// Looks a button up by position: type 1 is the first entry, so Tool(2) presses buttons[1], the
// brush. The entries have to stay in the order of the layer types, and the caller must keep type
// within 1 to 5.
QPushButton* ToolButton(ToolBarView* bar, std::int64_t type) {
  QPushButton* buttons[] = {bar->fontButton(), bar->brushButton(), bar->arrowButton(), bar->rectButton(),
                            bar->ellipseButton()};
  return buttons[type - 1];
}

// The tool shown as selected, 0 for none.
std::int64_t Highlighted(ToolBarView* bar) {
  // The selected look is read from the ending of the picture's name. The scan stops at the first
  // match, so 0 comes back only when none of the five buttons shows it.
  for (std::int64_t t = 1; t <= 5; ++t)
    if (ToolBarView::PictureOf(ToolButton(bar, t)).endsWith("_s.png")) return t;
  return 0;
}

// Pointer steps go through the Pointer made for this window; Tool and Undo click the real buttons,
// so the tool bar's link to the window is exercised too. There is no default branch: a new Op does
// nothing until it gets a case here.
void RunStep(MainWindow& w, Pointer& pointer, const Step& s) {
  switch (s.op) {
    case Op::Hover: pointer.Hover(s.p); break;
    case Op::Click: pointer.Click(s.p); break;
    case Op::Down: pointer.Down(s.p); break;
    case Op::Drag: pointer.Drag(s.p); break;
    case Op::Up: pointer.Up(s.p); break;
    case Op::Span: pointer.Span(s.p, s.q); break;
    case Op::Stroke: pointer.Stroke(s.p); break;
    case Op::Tool: ToolButton(w.toolBarView(), s.tool)->click(); break;
    // Also clicked where no layer exists: the region is then still kSelected, and the kAnnotating
    // which that case expects comes from this click.
    case Op::Undo: w.toolBarView()->revokeButton()->click(); break;
  }
}

// GoogleTest builds a new fixture for each test, so a test may change the window list or set
// failGrab without affecting the next. Windows made in a test body are destroyed before these
// members.
class SnapMarkMainWindow : public ::testing::Test {
 protected:
  TestScreens screens;
  RecordingManager manager;
};

TEST_F(SnapMarkMainWindow, ChoosingMovingAndAnnotating) {
  // Two kinds of empty differ here: {} for layers skips the check, while Layers{} demands that no
  // layer is left. In the same way, -1 for highlighted skips, and 0 demands that no tool is shown
  // as selected.
  struct Case {
    const char* what;
    int screen;
    std::vector<Step> steps;
    QRectF selection;
    std::int64_t state;
    std::optional<QPointF> bar;      // the tool bar's origin, where the case is about it
    std::optional<Layers> layers;    // where the case is about them
    const char* revoke = nullptr;    // the undo button's picture
    std::int64_t highlighted = -1;   // the tool shown as selected
  };
  // The tool bar is 372 wide, right-aligned with the selection and 48 below it: for {1700, 280,
  // 220, 300} that is 1920 - 372 = 1548 and 280 - 48 = 232. A selection at y 0 would give -48,
  // which is held at 0. A move adds the pointer's travel since the press: from (150, 150) to (250,
  // 200) is (100, 50), so a corner at (100, 100) lands on (200, 150). Dragging to 5000 stops at
  // 1920 - 200 = 1720 and 1080 - 150 = 930.
  const Case cases[] = {
      {"a click on a window selects its bounds, clipped to the screen", kMain, {Click(1750, 400)},
       {1700, 280, 220, 300}, MainWindow::kSelected, QPointF(1548, 232), {}},
      {"a click on a window's top row of pixels takes it", kMain, {Click(1750, 580)}, {1700, 280, 220, 300},
       MainWindow::kSelected, {}, {}},
      {"a click on the row just below a window does not", kMain, {Click(1750, 280)}, {0, 0, 1920, 1080},
       MainWindow::kSelected, {}, {}},
      {"a click on the bare desktop selects the whole screen", kMain, {Click(500, 800)}, {0, 0, 1920, 1080},
       MainWindow::kSelected, QPointF(1548, 0), {}},
      {"a drag under one point wide is a click", kMain, {Down(1750, 400), Drag(1750, 430), Up(1750, 450)},
       {1700, 280, 220, 300}, MainWindow::kSelected, {}, {}},
      {"after hovering a window, a drag under one point shows that window again", kMain,
       {{Op::Hover, {1750, 400}, {}, 0}, Down(1750, 400), Drag(1750, 430), Up(1750, 450)},
       {1700, 280, 220, 300}, MainWindow::kSelected, {}, {}},
      {"a drag under one point high is a click", kMain, {Down(100, 300), Drag(300, 300), Up(400, 300)},
       {0, 0, 1920, 1080}, MainWindow::kSelected, {}, {}},
      {"a drag spans its rectangle whichever way it goes", kMain, {Down(700, 600), Drag(400, 300), Up(100, 100)},
       {100, 100, 600, 500}, MainWindow::kSelected, QPointF(328, 52), {}},
      {"moving stops at the left and bottom edges and keeps the size", kMain,
       {Span({100, 100}, {300, 250}), Down(150, 150), Drag(-400, -300), Up(-400, -300)}, {0, 0, 200, 150},
       MainWindow::kSelected, QPointF(-172, 0), {}},
      {"moving stops at the right and top edges", kMain,
       {Span({100, 100}, {300, 250}), Down(150, 150), Drag(400, 400), Drag(5000, 5000), Up(5000, 5000)},
       {1720, 930, 200, 150}, MainWindow::kSelected, QPointF(1548, 882), {}},
      {"moving follows the pointer inside the screen", kMain,
       {Span({100, 100}, {300, 250}), Down(150, 150), Drag(170, 160), Drag(250, 200)}, {200, 150, 200, 150},
       MainWindow::kMoving, {}, {}},
      {"a press outside the selection moves nothing", kMain,
       {Span({100, 100}, {300, 250}), Down(1000, 1000), Drag(1200, 900), Up(1200, 900)}, {100, 100, 200, 150},
       MainWindow::kSelected, {}, {}},
      {"a selection on the bottom edge gets the tool bar at y 0, over it", kMain, {Span({600, 0}, {900, 100})},
       {600, 0, 300, 100}, MainWindow::kSelected, QPointF(528, 0), {}},
      {"a narrow selection at the left edge gets the tool bar partly off the screen", kMain,
       {Span({0, 500}, {100, 600})}, {0, 500, 100, 100}, MainWindow::kSelected, QPointF(-272, 452), {}},
      {"our own window (by process id) is never offered", kMain, {Click(120, 950)}, {0, 0, 1920, 1080},
       MainWindow::kSelected, {}, {}},
      {"our own window (by name) is never offered", kMain, {Click(320, 950)}, {0, 0, 1920, 1080},
       MainWindow::kSelected, {}, {}},
      {"a full-screen window above normal and the desktop are passed over", kMain, {Click(500, 550)},
       {400, 480, 300, 200}, MainWindow::kSelected, {}, {}},
      {"a window above normal lower than the screen is offered", kMain, {Click(100, 20)}, {0, 0, 800, 40},
       MainWindow::kSelected, {}, {}},
      {"a narrow window of the window server is passed over", kMain, {Click(1600, 1070)}, {0, 0, 1920, 1080},
       MainWindow::kSelected, {}, {}},
      {"a second screen right of the main one works in its own coordinates", kRight, {Click(400, 400)},
       {280, 300, 600, 400}, MainWindow::kSelected, QPointF(508, 252), {}},
      {"the part of a window reaching onto the second screen", kRight, {Click(50, 400)}, {0, 280, 180, 300},
       MainWindow::kSelected, QPointF(-192, 232), {}},
      {"a screen above the main one works in its own coordinates", kAbove, {Click(200, 700)}, {100, 600, 500, 300},
       MainWindow::kSelected, QPointF(228, 552), {}},
      {"a tool chosen twice leaves one empty layer of the second", kMain, {kRegion, Tool(2), Tool(3)},
       {200, 200, 600, 400}, MainWindow::kAnnotating, {}, Layers{{3, 0}}, "cancel_unclickable.png", 3},
      {"a finished shape gets a fresh empty layer of its tool", kMain, {kRegion, Tool(2), Stroke(300, 300)},
       {200, 200, 600, 400}, MainWindow::kAnnotating, {}, Layers{{2, 2}, {2, 0}}, "cancel.png", 2},
      {"undo after one shape removes it with the waiting layer", kMain,
       {kRegion, Tool(2), Stroke(300, 300), Undo()}, {200, 200, 600, 400}, MainWindow::kAnnotating, {}, Layers{},
       "cancel_unclickable.png", 0},
      {"undo with several shapes removes the last and puts a fresh layer in front", kMain,
       {kRegion, Tool(4), Stroke(300, 300), Stroke(500, 400), Undo()}, {200, 200, 600, 400},
       MainWindow::kAnnotating, {}, Layers{{4, 2}, {4, 0}}, "cancel.png", 4},
      {"undo with no layer only sets the unavailable look", kMain, {kRegion, Undo()}, {200, 200, 600, 400},
       MainWindow::kAnnotating, {}, Layers{}, "cancel_unclickable.png", 0},
      {"a click on the dark area while annotating shows the tool bar again", kMain,
       {kRegion, Tool(5), Click(1500, 900)}, {200, 200, 600, 400}, MainWindow::kSelected, {}, Layers{{5, 0}},
       nullptr, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = ShowOn(screens, c.screen, manager);
    // The manager is shared by all cases, so its current screen is set again here; otherwise a
    // case would start from the screen an earlier one left.
    manager.current = c.screen;
    Pointer pointer(w.get());
    for (const Step& s : c.steps) RunStep(*w, pointer, s);
    // The window's own record and the rectangle held by the selection view are read separately, so
    // the two cannot drift apart unnoticed.
    EXPECT_EQ(w->captureWindowRect(), c.selection);
    EXPECT_EQ(w->selectionView()->drawingRect(), c.selection);
    EXPECT_EQ(w->captureState(), c.state);
    // At rest the tool bar shows and ishide() is false; during a move both are the other way
    // round. Cases ending in kAnnotating are checked for neither.
    if (c.state == MainWindow::kSelected) {
      EXPECT_TRUE(w->toolBarView()->isVisible());
      EXPECT_FALSE(w->selectionView()->ishide());
    }
    if (c.state == MainWindow::kMoving) {
      EXPECT_FALSE(w->toolBarView()->isVisible());
      EXPECT_TRUE(w->selectionView()->ishide());
    }
    if (c.bar) {
      EXPECT_EQ(w->toolBarView()->origin(), *c.bar);
    }
    if (c.layers) {
      // Oldest first, so the waiting empty layer comes last: {2, 2}, {2, 0} is a finished shape
      // followed by the layer for the next. On the region (200, 200, 600, 400) in a window 1080
      // high, a layer's widget top is 1080 - 200 - 400 = 480.
      Layers got;
      for (const SnapMark::TBaseLayer* l : w->layers()) got.push_back({l->getLayerType(), l->getCurrentState()});
      EXPECT_EQ(got, *c.layers);
      // Every layer lies on the selection it was made on, and the tool bar stays in front.
      for (const SnapMark::TBaseLayer* l : w->layers())
        EXPECT_EQ(l->geometry(), SnapMark::Geometry::FlipRect(c.selection, w->height()).toRect());
      // Qt keeps child widgets in stacking order with the last on top, so this fails if a new
      // layer is left above the tool bar, where it could cover the buttons.
      EXPECT_EQ(w->children().last(), w->toolBarView());
    }
    if (c.revoke) {
      EXPECT_EQ(ToolBarView::PictureOf(w->toolBarView()->revokeButton()), c.revoke);
    }
    if (c.highlighted >= 0) {
      EXPECT_EQ(Highlighted(w->toolBarView()), c.highlighted);
    }
  }
}

// Both windows share one manager, whose updates list records the requests to change the current
// screen. The steps build on each other: each hover starts from the current screen and the
// rectangles left before it.
TEST_F(SnapMarkMainWindow, HoveringOffersTheWindowUnderThePointerOfTheCurrentScreenOnly) {
  auto main = ShowOn(screens, kMain, manager);
  auto right = ShowOn(screens, kRight, manager);
  EXPECT_EQ(main->captureState(), MainWindow::kChoosing);
  Pointer onMain(main.get()), onRight(right.get());

  onMain.Hover({1750, 400});
  EXPECT_TRUE(manager.updates.empty());
  EXPECT_EQ(main->captureWindowRect(), QRectF(1700, 280, 220, 300));
  EXPECT_EQ(main->selectionView()->drawingRect(), QRectF(1700, 280, 220, 300));

  // Onto the right screen: that window becomes current first, then offers.
  onRight.Hover({400, 400});
  EXPECT_EQ(manager.updates, std::vector<std::int32_t>{kRight});
  EXPECT_EQ(right->captureWindowRect(), QRectF(280, 300, 600, 400));

  // A move that reaches the main window while the pointer is on the right screen changes nothing.
  QMouseEvent stray(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), QPointF(QCursor::pos()), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
  // The event's global position is the cursor's, still on the right screen, while its local point
  // (5, 5) lies in the main window. Going by the local point alone, the main window would make
  // itself current again.
  QApplication::sendEvent(main.get(), &stray);
  EXPECT_EQ(manager.updates, std::vector<std::int32_t>{kRight});
  EXPECT_EQ(main->captureWindowRect(), QRectF(1700, 280, 220, 300));

  // Back on the main screen, it is made current again and offers what lies there.
  onMain.Hover({500, 800});
  EXPECT_EQ(manager.updates, (std::vector<std::int32_t>{kRight, kMain}));
  EXPECT_EQ(main->captureWindowRect(), QRectF(0, 0, 1920, 1080));

  // Windows that close or appear while the pointer rests are seen at the next move.
  auto editor = std::find_if(screens.windows.begin(), screens.windows.end(),
                             [](const WindowEntry& e) { return e.owner == "Editor"; });
  ASSERT_NE(editor, screens.windows.end());
  // Copied before the erase, which invalidates the iterator; the copy is put back further down.
  const WindowEntry closed = *editor;
  screens.windows.erase(editor);
  onMain.Hover({1750, 400});
  EXPECT_EQ(main->captureWindowRect(), QRectF(0, 0, 1920, 1080));
  // The popup goes to the head of the list and the editor to its tail. Both cover the point, and
  // the entry nearer the head wins. Entries count y downwards, so 660 with height 40 becomes 1080
  // - 660 - 40 = 380.
  screens.windows.prepend({"Popup", 0, QRectF(1740, 660, 40, 40), 0});
  screens.windows.push_back(closed);
  onMain.Hover({1750, 400});
  EXPECT_EQ(main->captureWindowRect(), QRectF(1740, 380, 40, 40));

  // A window the manager refuses to make current offers nothing.
  struct Refusing : SnapMark::IMouseOverWindowChange {
    // Stays on the main screen whatever is asked, so the right window has to notice that its
    // request changed nothing.
    std::int32_t currentWindow() override { return kMain; }
    void updateWindow(std::int32_t) override {}
  } refusing;
  auto other = ShowOn(screens, kRight, manager);
  // Shown a second time to give this window the other manager. refusing is declared before other,
  // so it is destroyed after it and the pointer stays valid.
  other->showWindow(kRight, &refusing);
  Pointer(other.get()).Hover({400, 400});
  EXPECT_EQ(other->captureWindowRect(), QRectF());

  // Once selected, hovering offers nothing more.
  onRight.Click({400, 400});
  // This point lies on the editor's part of the right screen, {0, 280, 180, 300}, so a window that
  // was still choosing would switch to it.
  onRight.Hover({50, 400});
  EXPECT_EQ(right->captureWindowRect(), QRectF(280, 300, 600, 400));
  EXPECT_EQ(right->captureState(), MainWindow::kSelected);
}

TEST_F(SnapMarkMainWindow, FrozenPictureAndItsDarkCopy) {
  // Each screen's window holds its own part of the desktop: the editor's corner on the main
  // screen, the terminal on the right one.
  struct Case {
    int screen;
    QPointF at;  // a window point, y upwards
    QColor colour;
  } cases[] = {{kMain, {1750, 400}, kEditorColour}, {kMain, {500, 800}, kDesktopColour},
               {kRight, {400, 400}, kTermColour}, {kRight, {50, 400}, kEditorColour},
               {kAbove, {10, 10}, kDesktopColour}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    auto w = ShowOn(screens, c.screen, manager);
    const QRectF F = w->currentScreen();
    // One pixel per point, which lets a flipped window point serve directly as a pixel position
    // below.
    EXPECT_EQ(w->originImage().size(), F.size().toSize());
    // The window's place on the desktop flips about the main screen's height kH, but a point
    // inside the picture flips about its own screen's height: on the main screen (1750, 400) is
    // pixel (1750, 680).
    EXPECT_EQ(w->geometry(), SnapMark::Geometry::FlipRect(F, kH).toRect());
    const QPoint px = SnapMark::Geometry::FlipPoint(c.at, F.height()).toPoint();
    EXPECT_EQ(w->originImage().pixelColor(px), c.colour);
    // Black at alpha 0.33 over it: each channel keeps two thirds.
    const QColor dark = w->darkImage().pixelColor(px);
    // The margin of 2 absorbs the rounding of alpha and channels to 8 bits; a channel of 200
    // should end near 134.
    EXPECT_NEAR(dark.red(), c.colour.red() * 0.67, 2);
    EXPECT_NEAR(dark.green(), c.colour.green() * 0.67, 2);
    EXPECT_NEAR(dark.blue(), c.colour.blue() * 0.67, 2);
  }
}

TEST_F(SnapMarkMainWindow, WithoutAPictureTheWindowStillShowsAndLeaves) {
  // Has to be set before ShowOn, so that the failure is in place when the window takes its
  // picture.
  screens.failGrab = true;
  auto w = ShowOn(screens, kMain, manager);
  EXPECT_EQ(w->captureState(), MainWindow::kChoosing);
  // An image of the full screen size exists all the same. The click below then shows that finding
  // a window relies on the window list and not on the picture.
  EXPECT_EQ(w->originImage().size(), QSize(1920, 1080));
  Pointer(w.get()).Click({1750, 400});
  EXPECT_EQ(w->captureWindowRect(), QRectF(1700, 280, 220, 300));
}

TEST_F(SnapMarkMainWindow, WhatThePersonSees) {
  auto w = ShowOn(screens, kMain, manager);
  Pointer pointer(w.get());
  pointer.Hover({1750, 400});
  QImage offered = Shot(w.get());
  Keep(offered, "main_window_offered");
  // The offered window is bright, the rest dark.
  const QPoint inside = SnapMark::Geometry::FlipPoint({1750, 400}, kH).toPoint();
  const QPoint outside = SnapMark::Geometry::FlipPoint({500, 800}, kH).toPoint();
  EXPECT_EQ(offered.pixelColor(inside), kEditorColour);
  EXPECT_NEAR(offered.pixelColor(outside).red(), kDesktopColour.red() * 0.67, 2);

  // The region is 900 by 500, so its perimeter is 2 * (900 + 500) = 2800. The border count below
  // asks for more than nine tenths of that, 2520 pixels.
  pointer.Span({300, 300}, {1200, 800});
  QImage selected = Shot(w.get());
  Keep(selected, "main_window_selected");
  // The border runs round the region (the handles cover a little of it).
  EXPECT_GT(CountColour(selected, SnapMark::SelectionView::BorderColour(), 10), 2 * (900 + 500) * 9 / 10);
  // The tool bar covers 372 * 44 = 16368 pixels; more than half, 8184, must be near white, which
  // leaves the rest to the buttons' pictures.
  EXPECT_GT(CountColour(selected, Qt::white, 5, w->toolBarView()->geometry()), 372 * 44 / 2);

  w->toolBarView()->brushButton()->click();
  // Both strokes start inside the region, x 300 to 1200 and y 300 to 800, because the layers cover
  // only that part of the window.
  pointer.Stroke({400, 400});
  w->toolBarView()->rectButton()->click();
  pointer.Stroke({700, 500});
  QImage annotated = Shot(w.get());
  Keep(annotated, "main_window_annotated");
  // Counts the red of both shapes together, with a tolerance of 60 so that smoothed edges can
  // count as well.
  EXPECT_GT(CountColour(annotated, QColor(255, 0, 0), 60), 100);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
