// Windows and messages: message maps, sends across threads, timers on the clock, painting.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/test.h"
#include "platform/win32/sync.h"

namespace {

namespace uit = plat::ui::test;
// Numbers from WM_APP up are left to applications, so these cannot clash with system messages.
constexpr UINT WM_PING = WM_APP + 1;
constexpr UINT WM_ASK = WM_APP + 2;

// A window class for plain test windows.
const char* TestClass() {
  static const char* name = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "TestWindow";
    RegisterClassA(&wc);
    return "TestWindow";
  }();
  return name;
}

UINT RegisteredPing() {
  static const UINT id = RegisterWindowMessageA("TEST_REGISTERED_PING");
  return id;
}
// The message map below refers to this variable because the id is known only at run time. It must
// be set before a registered message is sent, or the map has nothing to match.
UINT g_registeredPing = 0;

// Counts what reaches each handler. Handlers run on the thread that owns the window, so a test on
// another thread reads these plain fields only after its SendMessageA has returned.
class CProbe : public CWnd {
 public:
  int pings = 0;
  LPARAM lastPing = 0;
  int registered = 0;
  int timers = 0;
  UINT_PTR lastTimer = 0;
  int destroyed = 0;
  DWORD handledOn = 0;
  // Lets a test decide what WM_ASK does, on the owner's thread; with no function set the answer is
  // 0.
  std::function<LRESULT(WPARAM)> ask;

  // Created hidden, since WS_VISIBLE is not given. For a WS_POPUP window the parent argument makes
  // an owner, not a parent. Other tests count on the position 10, 20.
  BOOL Make(HWND parent = nullptr) {
    return CreateEx(0, TestClass(), "Probe", WS_POPUP, 10, 20, 200, 100, parent, nullptr);
  }

 protected:
  LRESULT OnPing(WPARAM, LPARAM l) {
    ++pings;
    lastPing = l;
    handledOn = GetCurrentThreadId();
    // A value other than 0, so that a sender can tell this handler's answer from the one an
    // unhandled message or a dead window gives.
    return 42;
  }
  LRESULT OnRegistered(WPARAM w, LPARAM) {
    ++registered;
    return static_cast<LRESULT>(w) * 2;
  }
  LRESULT OnAsk(WPARAM w, LPARAM) { return ask ? ask(w) : 0; }
  void OnTimer(UINT_PTR id) {
    ++timers;
    lastTimer = id;
  }
  void OnDestroy() {
    ++destroyed;
    CWnd::OnDestroy();
  }
  // Makes three drawing calls, in the order PaintingRecordsIntoTheDisplayList expects. Setting the
  // colour adds no entry of its own but shows up in the text's entry.
  void OnPaint() {
    CPaintDC dc(this);
    dc.SetTextColor(RGB(0, 128, 0));
    CRect r(0, 0, 100, 20);
    dc.DrawText(CString("painted"), &r, DT_LEFT);
    dc.DrawEdge(&r, EDGE_ETCHED, BF_BOTTOM);
    DWORD pixels[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    // The four pixels are a 2 by 2 image, stretched over a 20 by 20 area.
    plat::ui::DrawPixels(dc, 0, 30, 20, 20, 2, 2, pixels);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProbe, CWnd)
  ON_MESSAGE(WM_PING, &CProbe::OnPing)
  ON_MESSAGE(WM_ASK, &CProbe::OnAsk)
  ON_REGISTERED_MESSAGE(g_registeredPing, &CProbe::OnRegistered)
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_WM_PAINT()
END_MESSAGE_MAP()

// A thread that owns windows and runs their messages until told to stop.
class GuiThread {
 public:
  // Returns only after setUp has run, so the windows it makes exist when the constructor is done.
  // They belong to the new thread, which is why tearDown, where they are destroyed, runs there
  // too.
  explicit GuiThread(std::function<void()> setUp, std::function<void()> tearDown = {}) {
    std::promise<DWORD> ready;
    auto readyFuture = ready.get_future();
    thread_ = std::thread([this, setUp, tearDown, &ready] {
      setUp();
      ready.set_value(GetCurrentThreadId());
      MSG msg;
      // GetMessageA gives 0 for WM_QUIT and -1 for an error; testing for more than 0 ends the loop
      // on both.
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      if (tearDown) tearDown();
    });
    id_ = readyFuture.get();
  }
  ~GuiThread() {
    // WM_QUIT ends the loop, and the join then waits for tearDown. Whatever the two functions
    // refer to must therefore outlive this object.
    PostThreadMessageA(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  DWORD Id() const { return id_; }

 private:
  std::thread thread_;
  DWORD id_ = 0;
};

TEST(Messages, MessageMapRoutesPostedSentAndRegisteredMessages) {
  g_registeredPing = RegisteredPing();
  EXPECT_EQ(g_registeredPing, RegisterWindowMessageA("test_registered_ping")) << "names compare without case";
  // Registered messages get their numbers from the range 0xC000 to 0xFFFF, above the WM_APP range.
  EXPECT_GE(g_registeredPing, 0xC000u);
  CProbe probe;
  ASSERT_TRUE(probe.Make());
  EXPECT_EQ(probe.SendMessage(WM_PING, 0, 7), 42);
  EXPECT_EQ(probe.pings, 1);
  EXPECT_EQ(probe.SendMessage(g_registeredPing, 21), 42);
  EXPECT_EQ(probe.registered, 1);
  // Posted: runs only when the thread's loop dispatches it.
  ASSERT_TRUE(probe.PostMessage(WM_PING, 0, 9));
  EXPECT_EQ(probe.pings, 1);
  // RunUntil dispatches this thread's messages while it waits; a plain wait would never let the
  // posted ping arrive.
  EXPECT_TRUE(uit::RunUntil([&] { return probe.pings == 2; }));
  EXPECT_EQ(probe.lastPing, 9);
  // Not in the map: the window's own procedure answers.
  probe.SetWindowText("renamed");
  EXPECT_EQ(uit::Text(probe.m_hWnd), "renamed");
  // Kept aside because m_hWnd is null once the window is destroyed, and the checks after that
  // still need the handle.
  HWND h = probe.m_hWnd;
  EXPECT_EQ(CWnd::FromHandlePermanent(h), &probe);
  ASSERT_TRUE(probe.DestroyWindow());
  EXPECT_EQ(probe.destroyed, 1);
  EXPECT_EQ(probe.m_hWnd, nullptr);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
}

TEST(Messages, SendFromAnotherThreadRunsOnTheOwnerWhileTheSenderWaits) {
  // Declared before gui, so that it is still there when gui's destructor runs the function that
  // deletes the probe.
  CProbe* probe = nullptr;
  GuiThread gui([&] {
    probe = new CProbe;
    probe->Make();
  }, [&] {
    probe->DestroyWindow();
    delete probe;
  });
  EXPECT_EQ(SendMessageA(probe->m_hWnd, WM_PING, 0, 5), 42);
  EXPECT_EQ(probe->handledOn, gui.Id());
  EXPECT_NE(probe->handledOn, GetCurrentThreadId());

  // The owner sends back to a window of the waiting sender: the sender runs it meanwhile.
  CProbe mine;
  ASSERT_TRUE(mine.Make());
  // Runs on the GUI thread and sends back to this one. WM_ASK with 11 arrives at mine as a ping
  // with lParam 11, OnPing gives 42, and adding 1 makes the 43 expected below.
  probe->ask = [&](WPARAM w) { return SendMessageA(mine.m_hWnd, WM_PING, 0, static_cast<LPARAM>(w)) + 1; };
  // This thread is blocked in its own send, so the two would deadlock if waiting senders did not
  // serve incoming sends.
  EXPECT_EQ(SendMessageA(probe->m_hWnd, WM_ASK, 11, 0), 43);
  EXPECT_EQ(mine.pings, 1);
  EXPECT_EQ(mine.lastPing, 11);
  EXPECT_EQ(mine.handledOn, GetCurrentThreadId());

  // Showing and activating another thread's window runs on that thread.
  EXPECT_FALSE(IsWindowVisible(probe->m_hWnd));
  ShowWindow(probe->m_hWnd, SW_SHOWMINIMIZED);
  EXPECT_TRUE(IsIconic(probe->m_hWnd));
  ShowWindow(probe->m_hWnd, SW_RESTORE);
  EXPECT_FALSE(IsIconic(probe->m_hWnd));
  EXPECT_TRUE(IsWindowVisible(probe->m_hWnd));
  EXPECT_TRUE(SetForegroundWindow(probe->m_hWnd));
  EXPECT_EQ(GetForegroundWindow(), probe->m_hWnd);
  mine.DestroyWindow();
}

TEST(Messages, SendToAWindowWhoseThreadEndsReturnsZero) {
  std::atomic<HWND> window{nullptr};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::thread owner([&] {
    window = CreateWindowExA(0, TestClass(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    released.wait();  // never runs its queue
  });
  while (!window) std::this_thread::yield();
  // The send may reach the window before its thread ends or find it already gone. Both must give 0
  // rather than wait for a reply that cannot come.
  auto sent = std::async(std::launch::async, [&] { return SendMessageA(window, WM_PING, 0, 0); });
  release.set_value();
  owner.join();
  EXPECT_EQ(sent.get(), 0);
  EXPECT_FALSE(IsWindow(window));
}

TEST(Messages, TimersFireOnTheScaledClock) {
  plat::test::clock::SetScale(100);
  CProbe probe;
  ASSERT_TRUE(probe.Make());
  // Read before the timer is set, so the measured time covers all of the first period. Three ticks
  // of 1000 ms must then take at least three seconds of this clock.
  const LONGLONG start = plat::clock::Now();
  ASSERT_EQ(probe.SetTimer(65, 1000), 65u);
  ASSERT_TRUE(uit::RunUntil([&] { return probe.timers >= 3; }));
  EXPECT_EQ(probe.lastTimer, 65u);
  EXPECT_GE(plat::clock::Now() - start, 3 * plat::clock::kUnitsPerSecond);
  ASSERT_TRUE(probe.KillTimer(65));
  const int seen = probe.timers;
  // No more ticks once killed: two more periods pass with no WM_TIMER.
  const LONGLONG until = plat::clock::Now() + 2 * plat::clock::kUnitsPerSecond;
  // Messages are still dispatched here, so a tick that outlived KillTimer would be counted. The
  // limit of ten seconds only guards against a clock that stands still.
  uit::RunUntil([&] { return plat::clock::Now() >= until; }, 10 * plat::clock::kUnitsPerSecond);
  EXPECT_EQ(probe.timers, seen);
  EXPECT_FALSE(probe.KillTimer(65));
  probe.DestroyWindow();
}

TEST(Messages, PaintingRecordsIntoTheDisplayList) {
  CProbe probe;
  ASSERT_TRUE(probe.Make());
  // Make leaves the window hidden, so it is shown before its painting is asked for.
  probe.ShowWindow(SW_SHOW);
  plat::ui::DisplayList list = uit::Painted(probe.m_hWnd);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].kind, plat::ui::DrawKind::kText);
  EXPECT_EQ(list[0].text, "painted");
  EXPECT_EQ(list[0].color, RGB(0, 128, 0));
  EXPECT_EQ(list[1].kind, plat::ui::DrawKind::kEdge);
  EXPECT_EQ(list[1].edge, EDGE_ETCHED);
  EXPECT_EQ(list[1].flags, BF_BOTTOM);
  EXPECT_EQ(list[2].kind, plat::ui::DrawKind::kImage);
  EXPECT_EQ(list[2].pixels, (std::vector<DWORD>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
  EXPECT_EQ(list[2].rect.right - list[2].rect.left, 20);
  probe.DestroyWindow();
}

TEST(Messages, ChildrenGoWithTheirParentAndOwnedWindowsWithTheirOwner) {
  CProbe owner, owned;
  ASSERT_TRUE(owner.Make());
  ASSERT_TRUE(owned.Make(owner.m_hWnd));
  EXPECT_EQ(GetWindow(owned.m_hWnd, GW_OWNER), owner.m_hWnd);
  // For a child window the menu argument carries the control's id, here the 7 that GetDlgItem
  // looks up.
  HWND child = CreateWindowExA(0, "Button", "Go", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 5, 5, 50, 14,
                               owner.m_hWnd, reinterpret_cast<HMENU>(7), nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetDlgItem(owner.m_hWnd, 7), child);
  EXPECT_EQ(GetParent(child), owner.m_hWnd);
  RECT r;
  GetWindowRect(child, &r);
  // A child's position is relative to its parent's client area. The popup has no frame, so its
  // corner at 10, 20 plus 5, 5 gives 15, 25 on the screen.
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.top, 25);
  owner.DestroyWindow();
  EXPECT_FALSE(IsWindow(child));
  // Destroying the owner went through the owned window's own message map, so its object let go of
  // the handle and counted one WM_DESTROY.
  EXPECT_EQ(owned.m_hWnd, nullptr);
  EXPECT_EQ(owned.destroyed, 1);
}

TEST(Messages, ScreenMetricsAndKeyStateAreTheTests) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  uit::SetScreenSize(640, 480);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
  EXPECT_LT(GetSystemMetrics(SM_CYFULLSCREEN), 480);
  uit::SetSystemMetric(SM_CXFULLSCREEN, 500);
  EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), 500);
  // The high bit means the key is down, which makes the returned SHORT negative; hence the
  // comparisons with 0.
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  uit::SetKeyState(VK_SHIFT, true);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  uit::SetKeyState(VK_RBUTTON, true);
  uit::SetKeyState(VK_RBUTTON, false);
  // The key is up again by now, but the low bit remembers the press until it is read. The first
  // call clears it, so the second finds 0.
  EXPECT_EQ(GetAsyncKeyState(VK_RBUTTON) & 1, 1) << "pressed since the last look";
  EXPECT_EQ(GetAsyncKeyState(VK_RBUTTON) & 1, 0);
}

}  // namespace

namespace {

TEST(Messages, ClassLibraryClassesAndTheZOrder) {
  LPCTSTR cls = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW));
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(AfxRegisterWndClass(CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW)), cls) << "one class per arguments";
  CWnd a, b;
  ASSERT_TRUE(a.CreateEx(0, cls, "A", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr));
  ASSERT_TRUE(b.CreateEx(0, cls, "B", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr));
  // TopLevelWindows lists the windows from front to back, so the newest visible one is expected
  // first.
  auto front = [] { return plat::ui::test::TopLevelWindows().front(); };
  EXPECT_EQ(front(), b.m_hWnd);
  // The NOMOVE and NOSIZE flags make the four zeros ignored, and NOACTIVATE keeps activation from
  // changing the order; only the place in the z-order moves.
  b.SetWindowPos(&CWnd::wndBottom, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(front(), a.m_hWnd);
  EXPECT_EQ(plat::ui::test::TopLevelWindows().back(), b.m_hWnd);
  b.SetWindowPos(&a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);  // right behind a
  EXPECT_EQ(GetWindow(a.m_hWnd, GW_HWNDNEXT), b.m_hWnd);
  a.DestroyWindow();
  b.DestroyWindow();
}

TEST(Messages, AWindowShownActiveComesForwardAndOwnedWindowsStayInFrontOfTheirOwner) {
  LPCTSTR cls = AfxRegisterWndClass(0);
  CWnd quiet, late, owner, owned, other;
  // Made first, so that the windows made after them lie in front.
  ASSERT_TRUE(quiet.CreateEx(0, cls, "Quiet", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
  ASSERT_TRUE(late.CreateEx(0, cls, "Late", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
  ASSERT_TRUE(owner.CreateEx(0, cls, "Owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr));
  ASSERT_TRUE(owned.CreateEx(0, cls, "Owned", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, owner.m_hWnd, nullptr));
  ASSERT_TRUE(other.CreateEx(0, cls, "Other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr));
  // Hidden windows are left out, so late and quiet do not appear until they are shown.
  auto order = [] {
    std::vector<HWND> shown;
    for (HWND h : plat::ui::test::TopLevelWindows())
      if (IsWindowVisible(h)) shown.push_back(h);
    return shown;
  };
  using Order = std::vector<HWND>;

  late.ShowWindow(SW_SHOW);
  EXPECT_EQ(order(), (Order{late.m_hWnd, other.m_hWnd, owned.m_hWnd, owner.m_hWnd}));
  EXPECT_EQ(plat::ui::test::Foreground(), late.m_hWnd);
  quiet.ShowWindow(SW_SHOWNA);
  EXPECT_EQ(order().back(), quiet.m_hWnd) << "shown without activation, it stays behind";
  EXPECT_EQ(plat::ui::test::Foreground(), late.m_hWnd);

  // The owner activated or raised brings its owned window along in front of it.
  owner.SetForegroundWindow();
  // Only the owner was activated, yet both move: the owned window keeps its place directly in
  // front, and the rest keep their order behind them.
  EXPECT_EQ(order(), (Order{owned.m_hWnd, owner.m_hWnd, late.m_hWnd, other.m_hWnd, quiet.m_hWnd}));
  other.SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(order().front(), other.m_hWnd);
  owner.SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(order(), (Order{owned.m_hWnd, owner.m_hWnd, other.m_hWnd, late.m_hWnd, quiet.m_hWnd}));
  // Put behind another window, the owner still keeps its owned window in front of it.
  owner.SetWindowPos(&quiet, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(order(), (Order{other.m_hWnd, late.m_hWnd, quiet.m_hWnd, owned.m_hWnd, owner.m_hWnd}));
  // The owned window goes before its owner. The other way round, destroying the owner would take
  // it along and leave its DestroyWindow call without a window.
  for (CWnd* w : {&owned, &owner, &other, &late, &quiet}) w->DestroyWindow();
}

}  // namespace
