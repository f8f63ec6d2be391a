// Property sheets driven as a user would: tabs, pages that exchange their data when entered
// and left, OK, Cancel and Apply.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/ui/afxdlgs.h"
#include "platform/ui/test.h"
#include "platform/win32/testing.h"
#include "tests/ui/ui_ids.h"

namespace {

namespace uit = plat::ui::test;

// Runs property sheets on a second thread while the test's thread finds their windows, types,
// clicks and waits for the effect. The two pages bind a control to a member and count how often
// they are applied; the options sheet owns both and notes its last index. SheetRun starts the
// modal loop and makes sure that it ends. Input takes effect on the sheet's thread, so a test
// waits for a visible change, or for the result, before it reads the pages' members. Settings of
// the sheet have to be made before Start.
class CNamePage : public CPropertyPage {
 public:
  CNamePage() : CPropertyPage(IDD_PAGE_NAME, IDS_PAGE_NAME) {}
  CString name = "start";
  // Read by the test's thread while the sheet runs.
  std::atomic<int> applies{0};
  std::atomic<int> resets{0};

 protected:
  // One function serves both directions: the exchange object decides whether the member fills the
  // control or the control's text goes into the member.
  void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, IDC_NAME, name); }
  BOOL OnApply() override {
    ++applies;
    return CPropertyPage::OnApply();
  }
  void OnReset() override { ++resets; }
  // Runs on each edit of the name field; marking the page modified is what enables the sheet's
  // Apply button.
  void OnNameChange() { SetModified(TRUE); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CNamePage, CPropertyPage)
  ON_EN_CHANGE(IDC_NAME, &CNamePage::OnNameChange)
END_MESSAGE_MAP()

class CCountPage : public CPropertyPage {
 public:
  CCountPage() : CPropertyPage(IDD_PAGE_COUNT, IDS_PAGE_COUNT) {}
  int count = 3;
  std::atomic<int> applies{0};
  // Set by the test's thread and read in OnApply on the sheet's thread, hence atomic.
  std::atomic<bool> refuseApply{false};

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Text(dx, IDC_COUNT, count);
    // The range check must directly follow the exchange of the same field, because a failed check
    // returns the user to the control exchanged last. 1 and 99 themselves pass.
    DDV_MinMaxInt(dx, count, 1, 99);
  }
  BOOL OnApply() override {
    ++applies;
    return refuseApply ? FALSE : CPropertyPage::OnApply();
  }
};

// A sheet that remembers, as its window goes, which page was shown.
class COptionsSheet : public CPropertySheet {
 public:
  COptionsSheet() : CPropertySheet(IDS_OPTIONS) {
    // The order added is the page's index: the name page is 0 and the count page 1, which
    // SetActivePage, PSM_SETCURSEL and lastPage rely on. The sheet gets pointers to its own
    // members, so pages and sheet live equally long.
    AddPage(&namePage);
    AddPage(&countPage);
  }
  CNamePage namePage;
  CCountPage countPage;
  int lastPage = -1;

 protected:
  void OnDestroy() {
    // The index is taken before the base class handles the message, while the sheet still has its
    // window and tabs.
    lastPage = GetActiveIndex();
    CPropertySheet::OnDestroy();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COptionsSheet, CPropertySheet)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

// Runs the sheet modally on a GUI thread of its own.
struct SheetRun {
  COptionsSheet sheet;
  std::future<INT_PTR> result;
  std::atomic<bool> finished{false};
  // Returns the sheet's window once it is up, for the caller to check against null. DoModal blocks
  // until the sheet closes, so it needs the other thread; finished is set after it returns.
  HWND Start() {
    result = std::async(std::launch::async, [this] {
      INT_PTR r = sheet.DoModal();
      finished = true;
      return r;
    });
    return uit::WaitForTopLevel("Options");
  }
  ~SheetRun() {
    // A test that called result.get() has used up the future, so there is nothing left to close.
    // Otherwise the test stopped early with the sheet perhaps still open, and the future's own
    // destructor would wait for it without end.
    if (!result.valid()) return;
    plat::test::win32::HoldMessageBoxes(false);
    // One pass may not be enough: a message box can stand in front of the sheet, or the window may
    // not exist yet. Each pass therefore cancels the sheet, answers a box and waits a while for
    // the thread to finish.
    while (!finished) {
      // Posted rather than sent, so that this thread does not block on a sheet that is busy.
      if (HWND h = uit::FindTopLevel("Options")) PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
      plat::test::win32::AnswerMessageBox(IDOK);
      uit::WaitUntil([&] { return finished.load(); }, 1'000'000);
    }
  }
};

TEST(PropertySheet, PagesExchangeTheirDataAndApplyTakesTheChanges) {
  SheetRun run;
  HWND sheet = run.Start();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(uit::Tabs(sheet), (std::vector<std::string>{"Name", "Count"}));
  EXPECT_EQ(uit::ActiveTab(sheet), "Name");
  HWND apply = uit::FindControl(sheet, ID_APPLY_NOW);
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(uit::IsEnabled(apply)) << "nothing changed yet";
  ASSERT_NE(uit::FindControl(sheet, IDHELP), nullptr) << "the class library's sheets have help";
  EXPECT_EQ(uit::FindControl(sheet, IDC_COUNT), nullptr) << "a page is made when first shown";

  HWND name = uit::FindControl(sheet, IDC_NAME);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(uit::Text(name), "start");
  // The user starts in the page; Tab goes on to the sheet's buttons.
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(sheet) == name; }));
  ASSERT_TRUE(uit::PressKey(sheet, VK_TAB));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(sheet) == uit::FindControl(sheet, IDOK); }));
  // End puts the caret behind the existing text, so typing "ed" turns "start" into "started".
  ASSERT_TRUE(uit::PressKey(name, VK_END));
  ASSERT_TRUE(uit::Type(name, "ed"));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::IsEnabled(apply); })) << "a change enables Apply";
  ASSERT_TRUE(uit::Click(apply));
  // Apply going grey shows that the sheet's thread has done the work; only then are the page's
  // members compared.
  ASSERT_TRUE(uit::WaitUntil([&] { return !uit::IsEnabled(apply); }));
  EXPECT_EQ(run.sheet.namePage.name, "started") << "Apply saves the page shown first";
  EXPECT_EQ(run.sheet.namePage.applies, 1);
  EXPECT_EQ(run.sheet.countPage.applies, 0) << "a page never shown is not applied";

  ASSERT_TRUE(uit::ChooseTab(sheet, "Count"));
  HWND count = nullptr;
  // The control does not exist until the page is first shown, so each try looks it up anew and
  // also asks for it to be visible.
  ASSERT_TRUE(uit::WaitUntil([&] { return (count = uit::FindControl(sheet, IDC_COUNT)) != nullptr && uit::IsVisible(count); }));
  EXPECT_EQ(uit::Text(count), "3");
  EXPECT_TRUE(uit::IsVisible(count));
  EXPECT_FALSE(uit::IsVisible(name)) << "the page left is hidden";

  // Invalid data keeps the user on the page, whether leaving by tab or by OK.
  ASSERT_TRUE(uit::PressKey(count, VK_END));
  // Two zeros after the 3 make 300, outside the range 1 to 99.
  ASSERT_TRUE(uit::Type(count, "00"));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Text(count) == "300"; }));
  // Holding starts before the tab is chosen, since that choice is what brings up the box this
  // thread then waits for and answers.
  plat::test::win32::HoldMessageBoxes(true);
  ASSERT_TRUE(uit::ChooseTab(sheet, "Name"));
  plat::test::win32::ShownMessageBox box;
  ASSERT_TRUE(plat::test::win32::WaitForMessageBox(uit::kDefaultWait, &box));
  EXPECT_EQ(box.text, "Please enter an integer between 1 and 99.");
  ASSERT_TRUE(plat::test::win32::AnswerMessageBox(IDOK));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(sheet) == count; }));
  EXPECT_EQ(uit::ActiveTab(sheet), "Count");
  ASSERT_TRUE(uit::Click(uit::FindControl(sheet, IDOK)));
  ASSERT_TRUE(plat::test::win32::WaitForMessageBox(uit::kDefaultWait, &box));
  ASSERT_TRUE(plat::test::win32::AnswerMessageBox(IDOK));
  plat::test::win32::HoldMessageBoxes(false);
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(sheet) == count; }));
  EXPECT_TRUE(uit::IsVisible(sheet)) << "OK with invalid data does not close";

  ASSERT_TRUE(uit::PressKey(count, VK_END));  // the failed check selected the whole text
  // End has dropped the selection, so Backspace takes one character and 300 becomes 30. With the
  // text still selected it would empty the field.
  ASSERT_TRUE(uit::PressKey(count, VK_BACK));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Text(count) == "30"; }));
  ASSERT_TRUE(uit::Click(uit::FindControl(sheet, IDOK)));
  // The call waits for the sheet's thread to leave DoModal, so the plain members below can be read
  // without a race.
  ASSERT_EQ(run.result.get(), IDOK);
  EXPECT_EQ(run.sheet.countPage.count, 30);
  // One from Apply and one from the final OK. The OK refused for invalid data counts on neither
  // page, which is why the count page stands at 1.
  EXPECT_EQ(run.sheet.namePage.applies, 2) << "OK applies every page made";
  EXPECT_EQ(run.sheet.countPage.applies, 1);
  EXPECT_EQ(run.sheet.lastPage, 1) << "the page shown is known while the window goes";
  EXPECT_EQ(run.sheet.m_hWnd, nullptr);
  EXPECT_FALSE(IsWindow(sheet));
}

TEST(PropertySheet, AfterAPageChangeKeysAndClicksGoToThePageShown) {
  SheetRun run;
  HWND sheet = run.Start();
  ASSERT_NE(sheet, nullptr);
  HWND name = uit::FindControl(sheet, IDC_NAME);
  HWND tabs = uit::FindControl(sheet, ID_PSTABCONTROL);
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(sheet) == name; }));

  // A click on a tab takes the focus out of the page it hides (a page made now puts it in
  // its first field).
  ASSERT_TRUE(uit::ChooseTab(sheet, "Count"));
  HWND count = nullptr;
  ASSERT_TRUE(uit::WaitUntil([&] { return (count = uit::FindControl(sheet, IDC_COUNT)) != nullptr && uit::IsVisible(count); }));
  EXPECT_TRUE(uit::IsVisible(uit::Focus(sheet)));
  // A click on the page's field puts the keys there.
  ASSERT_TRUE(uit::Click(count));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(sheet) == count; }));
  ASSERT_TRUE(uit::PressKey(sheet, VK_END));
  ASSERT_TRUE(uit::PressKey(sheet, '1'));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Text(count) == "31"; }));
  ASSERT_TRUE(uit::ChooseTab(sheet, "Name"));
  // The name page exists already, so unlike a page just made it does not take the focus to its
  // first field; the tab control keeps it.
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(sheet) == tabs; }));
  // Sent while the tabs have the focus. If the hidden count field still received keys, its text
  // would become "312", which the check below would catch.
  ASSERT_TRUE(uit::PressKey(sheet, '2'));
  ASSERT_TRUE(uit::Click(name));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(sheet) == name; }));
  EXPECT_EQ(uit::Text(count), "31") << "a key went to the page hidden";

  // A page changed by the program takes the focus the hidden page held.
  ASSERT_TRUE(SendMessageA(sheet, PSM_SETCURSEL, 1, 0));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(sheet) == count; }));
  ASSERT_TRUE(uit::Click(uit::FindControl(sheet, IDCANCEL)));
  EXPECT_EQ(run.result.get(), IDCANCEL);
}

TEST(PropertySheet, CancelDropsTheEditsAndTheStartPageIsChosenBeforehand) {
  SheetRun run;
  // Flags and start page are set before Start, because the sheet is built from them when DoModal
  // runs.
  run.sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
  run.sheet.m_psh.dwFlags &= ~PSH_HASHELP;
  ASSERT_TRUE(run.sheet.SetActivePage(1));
  HWND sheet = run.Start();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(uit::ActiveTab(sheet), "Count");
  EXPECT_EQ(uit::FindControl(sheet, ID_APPLY_NOW), nullptr);
  EXPECT_EQ(uit::FindControl(sheet, IDHELP), nullptr);
  HWND count = uit::FindControl(sheet, IDC_COUNT);
  ASSERT_TRUE(uit::PressKey(count, VK_END));
  ASSERT_TRUE(uit::Type(count, "1"));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Text(count) == "31"; }));
  ASSERT_TRUE(uit::ChooseTab(sheet, "Name"));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::ActiveTab(sheet) == "Name"; }));
  // 31 is within the range, so the page may be left. Saving on a page change is not applying: both
  // apply counts are still 0 at the end.
  EXPECT_EQ(run.sheet.countPage.count, 31) << "leaving a page saves it into its members";
  ASSERT_TRUE(uit::PressKey(sheet, VK_ESCAPE));
  ASSERT_EQ(run.result.get(), IDCANCEL);
  EXPECT_EQ(run.sheet.countPage.applies, 0);
  EXPECT_EQ(run.sheet.namePage.applies, 0);
  EXPECT_EQ(run.sheet.namePage.resets, 1);
  EXPECT_EQ(run.sheet.namePage.name, "start");
  EXPECT_EQ(run.sheet.lastPage, 0);
}

TEST(PropertySheet, APageThatRefusesToApplyKeepsTheSheetOpen) {
  SheetRun run;
  run.sheet.countPage.refuseApply = true;
  ASSERT_TRUE(run.sheet.SetActivePage(1));
  HWND sheet = run.Start();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(uit::Click(uit::FindControl(sheet, IDOK)));
  // A refusal changes nothing on screen to wait for, so the test watches the counter that OnApply
  // raises before it refuses.
  ASSERT_TRUE(uit::WaitUntil([&] { return run.sheet.countPage.applies == 1; }));
  EXPECT_TRUE(uit::IsVisible(sheet));
  EXPECT_FALSE(run.finished);
  run.sheet.countPage.refuseApply = false;
  ASSERT_TRUE(uit::Click(uit::FindControl(sheet, IDOK)));
  EXPECT_EQ(run.result.get(), IDOK);
}

// A test that runs the sheet on its own thread answers it in advance, as a message box.
TEST(PropertySheet, AnAnswerGivenInAdvanceActsInsideTheModalLoop) {
  COptionsSheet sheet;
  std::vector<std::string> tabs;
  // Registered before DoModal, which blocks this very thread. The callback runs inside that call,
  // so the locals it captures by reference are still alive.
  uit::WhenShown("Options", [&](HWND window) {
    tabs = uit::Tabs(window);
    uit::Type(uit::FindControl(window, IDC_NAME), "x");
    uit::Click(uit::FindControl(window, IDOK));
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Name", "Count"}));
  EXPECT_EQ(sheet.namePage.name, "xstart") << "typed at the start, where the caret was";
  EXPECT_EQ(sheet.namePage.applies, 1);
}

// The window system's sheet without the class library: pages given as handles.
TEST(PropertySheet, PlainSheetEndsWithTheButtonPressed) {
  PROPSHEETPAGEA page{};
  page.dwSize = sizeof(page);
  page.hInstance = nullptr;
  page.pszTemplate = MAKEINTRESOURCEA(IDD_PAGE_COUNT);
  page.pfnDlgProc = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; };
  HPROPSHEETPAGE handle = CreatePropertySheetPageA(&page);
  PROPSHEETHEADERA header{};
  header.dwSize = sizeof(header);
  header.pszCaption = "Plain";
  header.nPages = 1;
  header.phpage = &handle;
  // The other thread uses header, page and handle by reference. The future is declared after them
  // and is destroyed first, and its destructor waits for the call to end, so they stay valid even
  // when a check stops the test early.
  auto result = std::async(std::launch::async, [&] { return PropertySheetA(&header); });
  HWND sheet = uit::WaitForTopLevel("Plain");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(uit::Tabs(sheet), std::vector<std::string>{"Count page"}) << "titled by the template's caption";
  ASSERT_TRUE(uit::Click(uit::FindControl(sheet, IDOK)));
  EXPECT_EQ(result.get(), 1);
  DestroyPropertySheetPage(handle);
}

}  // namespace
