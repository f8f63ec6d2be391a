// The tree view, the list view with its custom draw, and the up-down control with its buddy,
// in a dialog on the test's own thread, driven as a user would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/afxcmn.h"
#include "platform/ui/test.h"
#include "tests/ui/ui_ids.h"

namespace {

namespace uit = plat::ui::test;

// Drives a tree view, a list view and an up-down control inside one real dialog and checks both
// what the controls hold and what they tell their parent. The dialog's notification handlers
// append what they receive to public vectors or counters, so a test acts on a control and then
// reads those records. The fixture creates the dialog, which binds the three control members to
// their windows before a test body uses them. Since the records only grow, a test clears one
// before an action when earlier traffic would spoil the count.
class CControlsDlg : public CDialog {
 public:
  CControlsDlg() : CDialog(IDD_CONTROLS) {}
  CTreeCtrl tree;
  CListCtrl list;
  CSpinButtonCtrl spin;
  // What the parent heard.
  std::vector<LPARAM> selected;       // TVN_SELCHANGED: the new item's data
  // Taken from the item being removed. The tree test sorts a copy before its final comparison, so
  // the order of deletion is not part of what is checked.
  std::vector<LPARAM> deleted;        // TVN_DELETEITEM
  std::vector<std::string> expanded;  // TVN_ITEMEXPANDED: text and how
  std::vector<std::pair<int, UINT>> listChanges;  // LVN_ITEMCHANGED: row, new state
  std::vector<DWORD> stages;          // NM_CUSTOMDRAW of the list
  std::vector<int> deltas;            // UDN_DELTAPOS
  // When true, OnDeltaPos answers 1 and the up-down control drops the step; the attempted delta is
  // recorded all the same.
  bool refuseDelta = false;
  int scrolls = 0;

 protected:
  // Attaches each member to the window with that ID. Until this has run the members have no
  // m_hWnd, and the tests' direct calls on tree, list and spin would have no window to act on.
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, IDC_TREE, tree);
    DDX_Control(dx, IDC_LIST, list);
    DDX_Control(dx, IDC_SPIN, spin);
  }
  void OnTreeSelChanged(NMHDR* header, LRESULT* result) {
    selected.push_back(reinterpret_cast<NMTREEVIEW*>(header)->itemNew.lParam);
    *result = 0;
  }
  void OnTreeDeleteItem(NMHDR* header, LRESULT* result) {
    // A deletion describes the item in itemOld, whereas selection and expansion use itemNew;
    // reading the other one here would not give the deleted item's data.
    deleted.push_back(reinterpret_cast<NMTREEVIEW*>(header)->itemOld.lParam);
    *result = 0;
  }
  void OnTreeExpanded(NMHDR* header, LRESULT* result) {
    auto* nm = reinterpret_cast<NMTREEVIEW*>(header);
    // Any action other than TVE_EXPAND is written as a minus, so closing "Filter A" records
    // "Filter A-" and opening it records "Filter A+".
    expanded.push_back(std::string(tree.GetItemText(nm->itemNew.hItem)) + (nm->action == TVE_EXPAND ? "+" : "-"));
    *result = 0;
  }
  void OnListChanged(NMHDR* header, LRESULT* result) {
    auto* nm = reinterpret_cast<NMLISTVIEW*>(header);
    // Changes of text, image or data raise the same notification, so only those flagged as state
    // changes are kept; otherwise filling the list would add entries too.
    if (nm->uChanged & LVIF_STATE) listChanges.emplace_back(nm->iItem, nm->uNewState);
    *result = 0;
  }
  // Column 1 is a callback text: the row's data as "value-N".
  void OnGetDispInfo(NMHDR* header, LRESULT* result) {
    auto* info = reinterpret_cast<NMLVDISPINFO*>(header);
    // The parent answers only when text is wanted for column 1. The text is written into the
    // buffer the control supplies, and cchTextMax bounds it.
    if ((info->item.mask & LVIF_TEXT) && info->item.iSubItem == 1)
      std::snprintf(info->item.pszText, static_cast<std::size_t>(info->item.cchTextMax), "value-%d", static_cast<int>(info->item.lParam));
    *result = 0;
  }
  // Rows and cells asked for; the value column of odd rows in red.
  void OnCustomDraw(NMHDR* header, LRESULT* result) {
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
    stages.push_back(cd->nmcd.dwDrawStage);
    // Each answer decides whether the next, finer stage is sent: the whole list asks for rows, a
    // row asks for its cells. Returning the default at either level would end the cell
    // notifications, and the red text with them.
    switch (cd->nmcd.dwDrawStage) {
      case CDDS_PREPAINT: *result = CDRF_NOTIFYITEMDRAW; return;
      case CDDS_ITEMPREPAINT: *result = CDRF_NOTIFYSUBITEMDRAW; return;
      case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
        // The test is on the row's data, not its index. With data 0, 1 and 2 only the middle row
        // has the low bit set, so only "value-1" turns red.
        if (cd->iSubItem == 1 && (cd->nmcd.lItemlParam & 1)) {
          cd->clrText = RGB(240, 0, 0);
          *result = CDRF_NEWFONT;
          return;
        }
        *result = CDRF_DODEFAULT;
        return;
      default: *result = CDRF_DODEFAULT;
    }
  }
  void OnDeltaPos(NMHDR* header, LRESULT* result) {
    deltas.push_back(reinterpret_cast<NMUPDOWN*>(header)->iDelta);
    *result = refuseDelta ? 1 : 0;
  }
  // Counts every vertical scroll message whatever its code, so the closing message of a scroll is
  // counted too.
  void OnVScroll(UINT, UINT, CWnd*) { ++scrolls; }
  DECLARE_MESSAGE_MAP()
};

// Notifications are matched by code and control ID together. A handler without an entry here would
// never run, and its vector would simply stay empty.
BEGIN_MESSAGE_MAP(CControlsDlg, CDialog)
  ON_NOTIFY(TVN_SELCHANGED, IDC_TREE, &CControlsDlg::OnTreeSelChanged)
  ON_NOTIFY(TVN_DELETEITEM, IDC_TREE, &CControlsDlg::OnTreeDeleteItem)
  ON_NOTIFY(TVN_ITEMEXPANDED, IDC_TREE, &CControlsDlg::OnTreeExpanded)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_LIST, &CControlsDlg::OnListChanged)
  ON_NOTIFY(LVN_GETDISPINFO, IDC_LIST, &CControlsDlg::OnGetDispInfo)
  ON_NOTIFY(NM_CUSTOMDRAW, IDC_LIST, &CControlsDlg::OnCustomDraw)
  ON_NOTIFY(UDN_DELTAPOS, IDC_SPIN, &CControlsDlg::OnDeltaPos)
  ON_WM_VSCROLL()
END_MESSAGE_MAP()

class CommonControls : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test runs against a dialog
  // that was not created.
  void SetUp() override {
    ASSERT_TRUE(dialog.Create(IDD_CONTROLS));
    dialog.ShowWindow(SW_SHOW);
  }
  CControlsDlg dialog;
};

// Gives the first text item that matches exactly, or null. The pointer refers into the caller's
// list, so that list must stay alive and unchanged while the result is used.
const plat::ui::DrawItem* FindText(const plat::ui::DisplayList& list, const std::string& text) {
  auto it = std::find_if(list.begin(), list.end(), [&](const plat::ui::DrawItem& i) {
    return i.kind == plat::ui::DrawKind::kText && i.text == text;
  });
  return it == list.end() ? nullptr : &*it;
}

TEST_F(CommonControls, TreeInsertsExpandsSelectsAndTellsItsParent) {
  CTreeCtrl& tree = dialog.tree;
  HTREEITEM a = tree.InsertItem("Filter A", 0, 0);
  // The short form of InsertItem takes no data, so it is set separately; the later inserts pass
  // theirs through TVIF_PARAM.
  tree.SetItemData(a, 10);
  HTREEITEM in = tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, "In", 1, 1, 0, 0, 11, a, TVI_LAST);
  HTREEITEM out = tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, "Out", 2, 2, 0, 0, 12, a, TVI_LAST);
  HTREEITEM b = tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "Filter B", 0, 0, 0, 0, 20, TVI_ROOT, TVI_LAST);
  // Inserted last but placed first, which shifts the others: "Filter A" is row 1, "In" 2, "Out" 3
  // and "Filter B" 4. The row numbers checked below follow from this.
  tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "First", 0, 0, 0, 0, 5, TVI_ROOT, TVI_FIRST);
  ASSERT_TRUE(a && in && out && b);
  EXPECT_EQ(tree.GetCount(), 5u);
  EXPECT_EQ(tree.GetParentItem(out), a);
  EXPECT_EQ(tree.GetChildItem(a), in);
  EXPECT_EQ(tree.GetNextSiblingItem(in), out);
  EXPECT_EQ(tree.GetNextSiblingItem(a), b);
  EXPECT_EQ(tree.GetItemText(out), "Out");
  EXPECT_EQ(tree.GetSelectedItem(), nullptr);

  HWND window = tree.m_hWnd;
  // The helper lists items in tree order, including children of a collapsed parent; the painted
  // texts that follow contain only what is visible.
  EXPECT_EQ(uit::Items(window), (std::vector<std::string>{"First", "Filter A", "In", "Out", "Filter B"}));
  auto painted = uit::PaintedTexts(window);
  EXPECT_EQ(std::count(painted.begin(), painted.end(), "Out"), 0) << "a collapsed item's children are not shown";
  EXPECT_NE(std::find(painted.begin(), painted.end(), "+"), painted.end()) << "the button of an item with children";

  // The user picks a child: its parent opens, the selection moves, the parent hears it.
  ASSERT_TRUE(uit::ChooseItem(window, "Out"));
  EXPECT_EQ(tree.GetSelectedItem(), out);
  EXPECT_EQ(dialog.selected, std::vector<LPARAM>{12});
  EXPECT_EQ(uit::Selection(window), 3);
  auto rows = uit::TreeRows(window);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[1].expanded);
  EXPECT_TRUE(rows[3].selected);
  EXPECT_EQ(rows[3].depth, 1);
  EXPECT_EQ(rows[3].image, 2);
  painted = uit::PaintedTexts(window);
  EXPECT_NE(std::find(painted.begin(), painted.end(), "Out"), painted.end());

  // Closing the parent of the selection moves the selection to it.
  ASSERT_TRUE(uit::ExpandItem(window, "Filter A", false));
  EXPECT_EQ(dialog.expanded.back(), "Filter A-");
  EXPECT_EQ(tree.GetSelectedItem(), a);
  EXPECT_EQ(dialog.selected.back(), 10);
  EXPECT_FALSE(uit::ExpandItem(window, "Filter B")) << "nothing to open";
  EXPECT_TRUE(tree.Expand(a, TVE_EXPAND));
  EXPECT_EQ(dialog.expanded.back(), "Filter A+");

  // Deleting the selected item moves the selection on; every item deleted is told of.
  ASSERT_TRUE(tree.SelectItem(in));
  ASSERT_TRUE(tree.DeleteItem(in));
  EXPECT_EQ(dialog.deleted, std::vector<LPARAM>{11});
  EXPECT_EQ(tree.GetSelectedItem(), out);
  // Destroyed inside the test so that the deletions can still be read from the dialog object. Data
  // 11 was recorded by the earlier deletion and must not appear twice.
  dialog.DestroyWindow();
  std::vector<LPARAM> all = dialog.deleted;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<LPARAM>{5, 10, 11, 12, 20})) << "the tree's destruction deletes every item";
}

TEST_F(CommonControls, ListShowsColumnsRowsAndCallbackTextsWithCustomDraw) {
  CListCtrl& list = dialog.list;
  ASSERT_EQ(list.InsertColumn(0, "Property", LVCFMT_LEFT, 120), 0);
  ASSERT_EQ(list.InsertColumn(1, "Value", LVCFMT_LEFT, 100), 1);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "name-" + std::to_string(i);
    ASSERT_EQ(list.InsertItem(LVIF_TEXT | LVIF_PARAM, i, name.c_str(), 0, 0, 0, i), i);
    // Stores no text, only the mark that makes the control ask OnGetDispInfo whenever the cell's
    // text is needed.
    ASSERT_TRUE(list.SetItemText(i, 1, LPSTR_TEXTCALLBACK));
  }
  HWND window = list.m_hWnd;
  EXPECT_EQ(uit::Columns(window), (std::vector<std::string>{"Property", "Value"}));
  EXPECT_EQ(list.GetColumnWidth(1), 100);
  auto rows = uit::Rows(window);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"name-1", "value-1"})) << "the callback text is asked from the parent";
  EXPECT_EQ(list.GetItemText(2, 1), "value-2");
  // Searches by item data rather than text; data equals the row index here, so 2 is found at row
  // 2.
  LVFINDINFO find{LVFI_PARAM, nullptr, 2};
  EXPECT_EQ(list.FindItem(&find), 2);

  // Drops stages recorded by earlier painting, so the counts below belong to this one: 3 rows, and
  // 3 rows times 2 columns for 6 cells.
  dialog.stages.clear();
  const plat::ui::DisplayList painted = uit::Painted(window);
  ASSERT_FALSE(dialog.stages.empty());
  EXPECT_EQ(dialog.stages.front(), CDDS_PREPAINT);
  EXPECT_EQ(std::count(dialog.stages.begin(), dialog.stages.end(), CDDS_ITEMPREPAINT), 3);
  EXPECT_EQ(std::count(dialog.stages.begin(), dialog.stages.end(), CDDS_ITEMPREPAINT | CDDS_SUBITEM), 6);
  EXPECT_EQ(std::count(dialog.stages.begin(), dialog.stages.end(), CDDS_POSTPAINT), 0) << "not asked for";
  const plat::ui::DrawItem* red = FindText(painted, "value-1");
  const plat::ui::DrawItem* plain = FindText(painted, "value-0");
  const plat::ui::DrawItem* name = FindText(painted, "name-1");
  ASSERT_TRUE(red && plain && name);
  EXPECT_EQ(red->color, RGB(240, 0, 0)) << "the parent's colour of the cell";
  EXPECT_EQ(plain->color, GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(name->color, GetSysColor(COLOR_WINDOWTEXT)) << "a colour set for one cell stays in that cell";
  ASSERT_NE(FindText(painted, "Property"), nullptr) << "the column headings";

  // One row at a time is selected: choosing another takes the selection from the first.
  ASSERT_TRUE(uit::ChooseItem(window, "name-0"));
  // Forgets the changes from choosing "name-0", so the first entry left is row 0 losing its state
  // and the last is row 2 gaining selection and focus. Notifications in between are tolerated.
  dialog.listChanges.clear();
  ASSERT_TRUE(uit::ChooseIndex(window, 2));
  EXPECT_EQ(uit::Selection(window), 2);
  EXPECT_EQ(list.GetSelectedCount(), 1u);
  ASSERT_GE(dialog.listChanges.size(), 2u);
  EXPECT_EQ(dialog.listChanges.front(), (std::pair<int, UINT>{0, 0u}));
  EXPECT_EQ(dialog.listChanges.back(), (std::pair<int, UINT>{2, LVIS_SELECTED | LVIS_FOCUSED}));
  EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);
  ASSERT_TRUE(list.DeleteItem(0));
  EXPECT_EQ(list.GetItemCount(), 2);
  // Data travels with its row: after row 0 goes, the former row 1 answers at index 0.
  EXPECT_EQ(list.GetItemData(0), 1u);
}

TEST_F(CommonControls, UpDownStepsBetweenItsBoundsAndShowsThePositionInItsBuddy) {
  CSpinButtonCtrl& spin = dialog.spin;
  HWND edit = dialog.GetDlgItem(IDC_NUMBER)->m_hWnd;
  EXPECT_EQ(spin.GetBuddy()->m_hWnd, edit) << "the window before it";
  RECT e{}, s{};
  GetWindowRect(edit, &e);
  GetWindowRect(spin.m_hWnd, &s);
  EXPECT_EQ(s.left, e.right) << "inside the buddy's right edge";
  EXPECT_EQ(s.top, e.top);

  // The 32-bit calls are needed because these bounds do not fit the 16-bit range messages.
  spin.SetRange32(1000000, 9500000);
  UDACCEL accel{1, 500000};
  ASSERT_TRUE(spin.SetAccel(1, &accel));
  spin.SetPos32(9000000);
  EXPECT_EQ(uit::Text(edit), "9,000,000") << "thousands separators unless the style says not";
  // The first step goes from 9,000,000 to 9,500,000; the second would reach 10,000,000 and is
  // held. Both deltas are still 500,000, since the parent hears the proposed step before the bound
  // is applied.
  ASSERT_TRUE(uit::PressArrow(spin.m_hWnd, true, 2));
  uit::RunPending();
  EXPECT_EQ(spin.GetPos32(), 9500000) << "held at the upper bound";
  EXPECT_EQ(dialog.deltas, (std::vector<int>{500000, 500000}));
  EXPECT_EQ(dialog.scrolls, 2) << "a scroll message, then the end of scrolling";

  // The number typed into the buddy is where the next step starts from.
  spin.ModifyStyle(0, UDS_NOTHOUSANDS);
  SetWindowTextA(edit, "1200000");
  // From the typed 1,200,000 a step down gives 700,000, held at 1,000,000. Had the control used
  // its old 9,500,000, the result would be 9,000,000.
  ASSERT_TRUE(uit::PressArrow(spin.m_hWnd, false));
  uit::RunPending();
  EXPECT_EQ(spin.GetPos32(), 1000000) << "held at the lower bound";
  EXPECT_EQ(uit::Text(edit), "1000000");
  ASSERT_TRUE(uit::PressArrow(spin.m_hWnd, true));
  uit::RunPending();
  EXPECT_EQ(uit::Text(edit), "1500000");

  dialog.refuseDelta = true;
  ASSERT_TRUE(uit::PressArrow(spin.m_hWnd, true));
  uit::RunPending();
  EXPECT_EQ(spin.GetPos32(), 1500000) << "the parent refused the step";

  SetWindowTextA(edit, "abc");
  BOOL error = FALSE;
  // When the buddy's text is no number, the last position is returned and the error flag is set.
  EXPECT_EQ(spin.GetPos32(&error), 1500000);
  EXPECT_TRUE(error) << "a buddy without a number";
  int low = 0, high = 0;
  spin.GetRange32(low, high);
  EXPECT_EQ(low, 1000000);
  EXPECT_EQ(high, 9500000);
  spin.EnableWindow(FALSE);
  EXPECT_FALSE(uit::PressArrow(spin.m_hWnd, true)) << "a disabled control takes no presses";
}

}  // namespace
