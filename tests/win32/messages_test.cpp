/*
 * Checks the queue behind posted messages: posts go to the thread that owns the window, come out
 * in posting order, can be picked by window or message range, and end with WM_QUIT. Each test
 * creates bare windows and takes the messages on the test's own thread. A test therefore empties
 * its queue or destroys its windows before it ends, as leftovers could reach the next test on that
 * thread.
 */
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

constexpr UINT WM_GRAPHNOTIFY = WM_USER + 11;

TEST(Messages, PostedFromAnyThreadArriveInOrderAtTheOwningThread) {
  HWND window = plat::test::win32::CreateBareWindow();
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  std::thread streaming([&] {
    for (LPARAM i = 0; i < 5; ++i) EXPECT_TRUE(PostMessageA(window, WM_GRAPHNOTIFY, 0, i));
    // The poster's own queue sees none of them.
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  });
  // Joining first means all five posts are queued before the first peek, so the test needs no
  // waiting.
  streaming.join();
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, window, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.lParam, 0) << "peeking without removal leaves it first";
  for (LPARAM i = 0; i < 5; ++i) {
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.hwnd, window);
    EXPECT_EQ(m.message, WM_GRAPHNOTIFY);
    EXPECT_EQ(m.lParam, i);
  }
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(plat::test::win32::DestroyBareWindow(window));
}

TEST(Messages, FiltersByWindowAndRangeAndEndsWithQuit) {
  HWND a = plat::test::win32::CreateBareWindow();
  HWND b = plat::test::win32::CreateBareWindow();
  PostMessageA(a, WM_USER + 1, 1, 0);
  PostMessageA(b, WM_USER + 2, 2, 0);
  PostMessageA(a, WM_APP, 3, 0);
  PostQuitMessage(7);
  MSG m;
  // Taken out of posting order: the window filter picks 2, the range WM_APP to WM_APP picks 3, and
  // 1 stays for GetMessageA.
  ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
  // WM_QUIT waits until the posted messages are taken.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

  // A destroyed window takes its waiting messages with it and refuses new ones.
  PostMessageA(a, WM_USER, 0, 0);
  ASSERT_TRUE(plat::test::win32::DestroyBareWindow(a));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PostMessageA(a, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // GetMessageA has a third result besides TRUE and FALSE: a filter on a dead window gives -1.
  EXPECT_EQ(GetMessageA(&m, a, 0, 0), -1);
  plat::test::win32::DestroyBareWindow(b);
}

TEST(Messages, AWindowEndsWithItsThreadAndAQueueHasALimit) {
  HWND gone = nullptr;
  std::thread t([&] { gone = plat::test::win32::CreateBareWindow(); });
  t.join();
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_FALSE(PostMessageA(gone, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  HWND w = plat::test::win32::CreateBareWindow();
  // Counts accepted posts only: 0 to 9999 go in, the next is refused and posted stays 10000. The
  // bound of 20000 ends the loop if no limit applies.
  int posted = 0;
  while (PostMessageA(w, WM_USER, 0, posted) && posted < 20000) ++posted;
  EXPECT_EQ(posted, 10000);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
  // The full queue refuses thread messages too, until destroying the window drops its posts and
  // makes room.
  EXPECT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0) == FALSE);
  plat::test::win32::DestroyBareWindow(w);
  EXPECT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 0, 0));
  EXPECT_TRUE(plat::win32::WaitForPostedMessage(0));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(0), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 5u);
  EXPECT_EQ(m.hwnd, nullptr);
}

}  // namespace
