// Message boxes: answers given in advance or while the box waits, the default button with no
// one to ask, the front end's presenter, and the record of what was shown.
#include <atomic>
#include <thread>

#include "fixture.h"
#include "platform/base/clock.h"

namespace {

using plat::test::win32::ShownMessageBox;
using MessageBoxTest = Win32Test;

// An upper limit for waiting, in clock units. The wait ends when the box appears, so only a
// failing test takes this long.
constexpr LONGLONG kGenerous = 60 * plat::clock::kUnitsPerSecond;

TEST_F(MessageBoxTest, WithNobodyToAskTheDefaultButtonAnswers) {
  // The default is a position in the box's row of buttons: the second of Yes and No is No, the
  // second of Abort, Retry and Ignore is Retry.
  struct Case {
    UINT type;
    int answer;
  } cases[] = {
      {MB_OK | MB_ICONWARNING, IDOK},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY},  // no third button: the first
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.type), c.answer);
  auto shown = plat::test::win32::MessageBoxesShown();
  ASSERT_EQ(shown.size(), std::size(cases));
  EXPECT_EQ(shown[0].text, "text");
  EXPECT_EQ(shown[0].caption, "caption");
  EXPECT_EQ(shown[0].type, MB_OK | MB_ICONWARNING);
  EXPECT_EQ(shown[0].thread, GetCurrentThreadId());
  EXPECT_EQ(shown[1].answer, IDNO);
}

TEST_F(MessageBoxTest, AnswersGivenInAdvanceAreUsedInOrderThenThePresenterAsks) {
  // Two answers for the first two boxes; the third finds none left and goes to the presenter.
  plat::test::win32::AnswerNextMessageBox(IDNO);
  plat::test::win32::AnswerNextMessageBox(IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "first", nullptr, MB_YESNOCANCEL), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"second", u"Wide", MB_YESNOCANCEL), IDCANCEL);
  // The lambda captures nothing, so the counter it raises has to be static.
  static std::atomic<int> asked{0};
  auto previous = plat::win32::SetMessageBoxPresenter([](const plat::win32::MessageBoxRequest& box) {
    ++asked;
    return box.text == "third" ? IDYES : IDNO;
  });
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(MessageBoxA(nullptr, "third", "c", MB_YESNO), IDYES);
  EXPECT_EQ(asked, 1);
  // Removed again, so that boxes in later tests do not reach this presenter.
  plat::win32::SetMessageBoxPresenter(nullptr);
  auto shown = plat::test::win32::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].caption, "Error");  // no caption given
  EXPECT_EQ(shown[1].text, "second");
  EXPECT_EQ(shown[1].caption, "Wide");
}

TEST_F(MessageBoxTest, AHeldBoxKeepsItsThreadWaitingUntilTheTestAnswers) {
  plat::test::win32::HoldMessageBoxes(true);
  std::atomic<int> result{0};
  // A held box blocks its caller, so it is shown from a second thread while this one answers.
  std::thread shower([&] { result = MessageBoxA(nullptr, "wait", "held", MB_OKCANCEL); });
  ShownMessageBox box{};
  ASSERT_TRUE(plat::test::win32::WaitForMessageBox(kGenerous, &box));
  EXPECT_EQ(box.text, "wait");
  // 0 is no button's id, so it marks a box without an answer.
  EXPECT_EQ(box.answer, 0);
  EXPECT_EQ(result, 0);  // still waiting
  // Has to come before the join, which would otherwise wait for a box that nobody answers.
  ASSERT_TRUE(plat::test::win32::AnswerMessageBox(IDCANCEL));
  shower.join();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(plat::test::win32::AnswerMessageBox(IDOK));  // none waits
  EXPECT_FALSE(plat::test::win32::WaitForMessageBox(0));
}

TEST_F(MessageBoxTest, AnOwnerThatIsNoWindowFails) {
  // Cleared so that the error read below must come from this call. The result 0 means failure, as
  // no button has that id.
  SetLastError(0);
  EXPECT_EQ(MessageBoxA(reinterpret_cast<HWND>(0x4242), "t", "c", MB_OK), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  HWND w = plat::test::win32::CreateBareWindow();
  EXPECT_EQ(MessageBoxA(w, "t", "c", MB_OK), IDOK);
  EXPECT_EQ(plat::test::win32::MessageBoxesShown().back().owner, w);
  plat::test::win32::DestroyBareWindow(w);
}

}  // namespace
