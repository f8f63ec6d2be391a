// Dialogs from templates driven as a user would: modal loops, controls, data exchange, dialog
// keys, reflected colours in the display list.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/ui/afxwin.h"
#include "platform/ui/test.h"
#include "platform/win32/testing.h"
#include "tests/ui/ui_ids.h"

namespace {

namespace uit = plat::ui::test;

// A label whose text colour its control picks, as the reflected WM_CTLCOLOR lets it.
class CRedLabel : public CStatic {
 public:
  COLORREF colour = RGB(240, 0, 0);

 protected:
  HBRUSH CtlColor(CDC* dc, UINT) {
    HBRUSH brush = reinterpret_cast<HBRUSH>(Default());
    dc->SetTextColor(colour);
    return brush;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CRedLabel, CStatic)
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class CFormDlg : public CDialog {
 public:
  CFormDlg() : CDialog(IDD_FORM) {}
  CString name = "start";
  int count = 3;
  int loud = 0;
  int colour = 1;
  int kind = 0;
  int kindChanges = 0;
  int itemChanges = 0;
  int initCalls = 0;
  CRedLabel label;
  CComboBox kinds;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_LABEL, label);
    DDX_Control(dx, IDC_KIND, kinds);
    DDX_Text(dx, IDC_NAME, name);
    DDV_MaxChars(dx, name, 10);
    DDX_Text(dx, IDC_COUNT, count);
    DDV_MinMaxInt(dx, count, 1, 99);
    DDX_Check(dx, IDC_LOUD, loud);
    DDX_Radio(dx, IDC_RED, colour);
    DDX_CBIndex(dx, IDC_KIND, kind);
  }
  BOOL OnInitDialog() override {
    ++initCalls;
    // The list is filled before the base class exchanges the data into the controls.
    CComboBox* k = static_cast<CComboBox*>(GetDlgItem(IDC_KIND));
    k->AddString("MPEG File");
    k->AddString("DV File");
    k->AddString("PC Preview");
    CListBox* items = static_cast<CListBox*>(GetDlgItem(IDC_ITEMS));
    items->AddString("one");
    items->AddString("two");
    return CDialog::OnInitDialog();
  }
  void OnKindChange() { ++kindChanges; }
  void OnItemChange() { ++itemChanges; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CFormDlg, CDialog)
  ON_CBN_SELCHANGE(IDC_KIND, &CFormDlg::OnKindChange)
  ON_LBN_SELCHANGE(IDC_ITEMS, &CFormDlg::OnItemChange)
END_MESSAGE_MAP()

// Runs the dialog modally on a GUI thread of its own.
struct ModalRun {
  CFormDlg dialog;
  std::future<INT_PTR> result;
  std::atomic<bool> finished{false};
  void Start() {
    result = std::async(std::launch::async, [this] {
      INT_PTR r = dialog.DoModal();
      finished = true;
      return r;
    });
  }
  // A test that failed half-way still ends the dialog.
  ~ModalRun() {
    if (!result.valid()) return;
    plat::test::win32::HoldMessageBoxes(false);
    while (!finished) {
      if (HWND h = uit::FindTopLevel("Form")) PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
      plat::test::win32::AnswerMessageBox(IDOK);
      uit::WaitUntil([&] { return finished.load(); }, 1'000'000);
    }
  }
};

TEST(Dialog, ModalDialogDrivenByTheUserExchangesItsData) {
  ModalRun run;
  run.Start();
  HWND dlg = uit::WaitForTopLevel("Form");
  ASSERT_NE(dlg, nullptr);
  HWND name = uit::FindControl(dlg, IDC_NAME);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(uit::Text(name), "start");
  EXPECT_EQ(uit::Text(uit::FindControl(dlg, IDC_COUNT)), "3");
  EXPECT_EQ(uit::CheckState(uit::FindControl(dlg, IDC_GREEN)), BST_CHECKED);
  EXPECT_EQ(uit::Selection(uit::FindControl(dlg, IDC_KIND)), 0);
  EXPECT_EQ(uit::FindControlByText(dlg, "Name:"), uit::FindControl(dlg, IDC_STATIC));

  // Typing goes to the end of the text only after the caret is moved there.
  ASSERT_TRUE(uit::PressKey(name, VK_END));
  ASSERT_TRUE(uit::Type(name, "ed"));
  ASSERT_TRUE(uit::Click(uit::FindControlByText(dlg, "Loud")));
  ASSERT_TRUE(uit::Click(uit::FindControl(dlg, IDC_BLUE)));
  ASSERT_TRUE(uit::ChooseItem(uit::FindControl(dlg, IDC_KIND), "PC Preview"));
  ASSERT_TRUE(uit::ChooseIndex(uit::FindControl(dlg, IDC_ITEMS), 1));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::CheckState(uit::FindControl(dlg, IDC_BLUE)) == BST_CHECKED; }));
  EXPECT_EQ(uit::CheckState(uit::FindControl(dlg, IDC_GREEN)), BST_UNCHECKED) << "one radio button of a group";
  EXPECT_EQ(uit::Text(name), "started");
  ASSERT_TRUE(uit::Click(uit::FindControl(dlg, IDOK)));
  ASSERT_EQ(run.result.get(), IDOK);
  EXPECT_EQ(run.dialog.name, "started");
  EXPECT_EQ(run.dialog.loud, 1);
  EXPECT_EQ(run.dialog.colour, 2);
  EXPECT_EQ(run.dialog.kind, 2);
  EXPECT_EQ(run.dialog.kindChanges, 1);
  EXPECT_EQ(run.dialog.itemChanges, 1);
  EXPECT_EQ(run.dialog.initCalls, 1);
  EXPECT_EQ(run.dialog.m_hWnd, nullptr);
  EXPECT_FALSE(IsWindow(dlg));
}

TEST(Dialog, InvalidInputKeepsTheDialogOpenAndTellsTheUser) {
  ModalRun run;
  run.dialog.count = 5;
  run.Start();
  HWND dlg = uit::WaitForTopLevel("Form");
  ASSERT_NE(dlg, nullptr);
  HWND count = uit::FindControl(dlg, IDC_COUNT);
  ASSERT_TRUE(uit::PressKey(count, VK_END));
  ASSERT_TRUE(uit::Type(count, "00x"));  // the number style takes digits only
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Text(count) == "500"; }));
  plat::test::win32::HoldMessageBoxes(true);
  ASSERT_TRUE(uit::PressKey(count, VK_RETURN));  // Enter: the default button
  plat::test::win32::ShownMessageBox box;
  ASSERT_TRUE(plat::test::win32::WaitForMessageBox(uit::kDefaultWait, &box));
  EXPECT_EQ(box.text, "Please enter an integer between 1 and 99.");
  EXPECT_EQ(box.caption, "Window Tests") << "captioned with the application's title";
  ASSERT_TRUE(plat::test::win32::AnswerMessageBox(IDOK));
  plat::test::win32::HoldMessageBoxes(false);
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(dlg) == count; })) << "the focus goes back to the field";
  EXPECT_TRUE(IsWindowVisible(dlg));
  ASSERT_TRUE(uit::PressKey(dlg, VK_ESCAPE));
  EXPECT_EQ(run.result.get(), IDCANCEL);
  EXPECT_EQ(run.dialog.count, 500) << "the value was stored before its check failed";
}

TEST(Dialog, TabMovesTheFocusThroughTheTabStops) {
  ModalRun run;
  run.Start();
  HWND dlg = uit::WaitForTopLevel("Form");
  ASSERT_NE(dlg, nullptr);
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(dlg) == uit::FindControl(dlg, IDC_NAME); }));
  ASSERT_TRUE(uit::PressKey(dlg, VK_TAB));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(dlg) == uit::FindControl(dlg, IDC_COUNT); }));
  ASSERT_TRUE(uit::PressKey(dlg, VK_TAB));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(dlg) == uit::FindControl(dlg, IDC_LOUD); }));
  ASSERT_TRUE(uit::PressKey(dlg, VK_SPACE));  // space on a check box clicks it
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::CheckState(uit::FindControl(dlg, IDC_LOUD)) == BST_CHECKED; }));
  ASSERT_TRUE(uit::Click(uit::FindControl(dlg, IDCANCEL)));
  EXPECT_EQ(run.result.get(), IDCANCEL);
}

TEST(Dialog, ADroppedComboTakesEnterEscAndClicksOnItsEntries) {
  ModalRun run;
  run.Start();
  HWND dlg = uit::WaitForTopLevel("Form");
  ASSERT_NE(dlg, nullptr);
  HWND kind = uit::FindControl(dlg, IDC_KIND);
  auto dropped = [&] { return SendMessageA(kind, CB_GETDROPPEDSTATE, 0, 0) != 0; };
  auto open = [&] {
    ASSERT_TRUE(uit::Click(kind));
    ASSERT_TRUE(uit::WaitUntil(dropped));
  };
  // A click where the front end puts it: the field is the top 17 pixels, the entries are
  // 13-pixel lines below it.
  auto clickAt = [&](int y) {
    ASSERT_TRUE(PostMessageA(kind, WM_LBUTTONDOWN, 1, MAKELPARAM(10, y)));
    ASSERT_TRUE(PostMessageA(kind, WM_LBUTTONUP, 0, MAKELPARAM(10, y)));
  };
  ASSERT_EQ(uit::Selection(kind), 0);

  // Enter closes the list with the entry moved to, and leaves the dialog open.
  open();
  ASSERT_TRUE(uit::PressKey(kind, VK_DOWN));
  ASSERT_TRUE(uit::PressKey(kind, VK_RETURN));
  ASSERT_TRUE(uit::WaitUntil([&] { return !dropped(); }));
  EXPECT_EQ(uit::Selection(kind), 1);
  EXPECT_FALSE(run.finished) << "Enter in the list pressed the dialog's button";

  // Esc closes only the list.
  open();
  ASSERT_TRUE(uit::PressKey(kind, VK_ESCAPE));
  ASSERT_TRUE(uit::WaitUntil([&] { return !dropped(); }));
  EXPECT_FALSE(run.finished) << "Esc in the list cancelled the dialog";

  // A click on the third entry chooses it.
  open();
  clickAt(17 + 2 * 13 + 6);
  ASSERT_TRUE(uit::WaitUntil([&] { return !dropped(); }));
  EXPECT_EQ(uit::Selection(kind), 2);

  // Up in the list, then a click on the field: the list closes on the entry moved to.
  open();
  ASSERT_TRUE(uit::PressKey(kind, VK_UP));
  clickAt(6);
  ASSERT_TRUE(uit::WaitUntil([&] { return !dropped(); }));
  EXPECT_EQ(uit::Selection(kind), 1);

  ASSERT_TRUE(uit::Click(uit::FindControl(dlg, IDOK)));
  ASSERT_EQ(run.result.get(), IDOK);
  EXPECT_EQ(run.dialog.kind, 1);
  EXPECT_EQ(run.dialog.kindChanges, 3);
}

TEST(Dialog, ReflectedColourReachesTheDisplayList) {
  ModalRun run;
  run.Start();
  HWND dlg = uit::WaitForTopLevel("Form");
  ASSERT_NE(dlg, nullptr);
  HWND label = uit::FindControl(dlg, IDC_LABEL);
  plat::ui::DisplayList list = uit::Painted(label);
  auto text = std::find_if(list.begin(), list.end(), [](const plat::ui::DrawItem& i) { return i.kind == plat::ui::DrawKind::kText; });
  ASSERT_NE(text, list.end());
  EXPECT_EQ(text->text, "Status");
  EXPECT_EQ(text->color, RGB(240, 0, 0));
  EXPECT_EQ(text->font.face, "MS Sans Serif");
  // A push button shows its text without the mnemonic marker; the default one is framed.
  std::vector<std::string> texts = uit::PaintedTexts(uit::FindControlByText(dlg, "Loud"));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Loud"), texts.end());
  ASSERT_TRUE(uit::Click(uit::FindControl(dlg, IDCANCEL)));
  EXPECT_EQ(run.result.get(), IDCANCEL);
}

TEST(Dialog, EndingInOnInitDialogReturnsWithoutALoop) {
  class CQuitting : public CDialog {
   public:
    CQuitting() : CDialog(IDD_FORM) {}
    BOOL OnInitDialog() override {
      CDialog::OnInitDialog();
      EndDialog(-1);
      return FALSE;
    }
  } dialog;
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  class CMissing : public CDialog {
   public:
    CMissing() : CDialog(9999) {}
  } missing;
  EXPECT_EQ(missing.DoModal(), -1) << "no such template";
}

TEST(Dialog, DialogUnitsMapToTheFixedCell) {
  RECT r{0, 0, 4, 8};
  MapDialogRect(nullptr, &r);
  EXPECT_EQ(r.right, LOWORD(static_cast<DWORD>(GetDialogBaseUnits())));
  EXPECT_EQ(r.bottom, HIWORD(static_cast<DWORD>(GetDialogBaseUnits())));
}

}  // namespace
