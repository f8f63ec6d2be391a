// The standard controls' own messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/afxwin.h"
#include "platform/ui/test.h"

namespace {

namespace uit = plat::ui::test;

// Sends the raw window messages of the standard list, combo, edit and button controls and checks
// their replies and resulting state. A hidden-parentless popup owns the controls of one test or
// one loop round, and its destruction takes the children with it. Each test is a sequence in which
// later expectations build on the state left by earlier messages, so steps cannot be reordered
// freely.
struct Host {
  HWND top = CreateWindowExA(0, WC_DIALOG, "Host", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  // For a child window the menu argument carries the control ID, hence the cast. All children
  // share the same position and size, as these tests depend on messages and not on layout.
  HWND Make(const char* cls, DWORD style, int id, const char* text = "") {
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 60, top,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  ~Host() { DestroyWindow(top); }
};

TEST(Controls, ListsKeepOrderSelectionAndItemData) {
  // One row per control class, pairing each operation with that class's message number, so the
  // same steps check both. Failures compare with -1, the value of both CB_ERR and LB_ERR.
  struct Case {
    const char* cls;
    DWORD style;
    UINT add, insert, del, count, getSel, setSel, setData, getData, findExact, reset;
  } cases[] = {
      {"ComboBox", CBS_DROPDOWNLIST, CB_ADDSTRING, CB_INSERTSTRING, CB_DELETESTRING, CB_GETCOUNT, CB_GETCURSEL,
       CB_SETCURSEL, CB_SETITEMDATA, CB_GETITEMDATA, CB_FINDSTRINGEXACT, CB_RESETCONTENT},
      {"ListBox", LBS_NOTIFY, LB_ADDSTRING, LB_INSERTSTRING, LB_DELETESTRING, LB_GETCOUNT, LB_GETCURSEL,
       LB_SETCURSEL, LB_SETITEMDATA, LB_GETITEMDATA, LB_FINDSTRINGEXACT, LB_RESETCONTENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    // A new parent for each class, so neither round sees the other's window.
    Host host;
    HWND list = host.Make(c.cls, c.style, 10);
    auto add = [&](const char* t) { return SendMessageA(list, c.add, 0, reinterpret_cast<LPARAM>(t)); };
    EXPECT_EQ(add("Composite"), 0);
    EXPECT_EQ(add("DV Camera"), 1);
    // Inserting at 1 pushes "DV Camera" to index 2, which is the item selected and given data 77
    // below.
    EXPECT_EQ(SendMessageA(list, c.insert, 1, reinterpret_cast<LPARAM>("S-Video")), 1);
    EXPECT_EQ(uit::Items(list), (std::vector<std::string>{"Composite", "S-Video", "DV Camera"}));
    EXPECT_EQ(SendMessageA(list, c.getSel, 0, 0), -1) << "nothing selected at first";
    EXPECT_EQ(SendMessageA(list, c.setSel, 2, 0), 2);
    SendMessageA(list, c.setData, 2, 77);
    EXPECT_EQ(SendMessageA(list, c.getData, 2, 0), 77);
    EXPECT_EQ(SendMessageA(list, c.findExact, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("s-video")), 1)
        << "found without case";
    // An exact search must match the whole string, so a prefix finds nothing. The start index -1
    // searches from the beginning.
    EXPECT_EQ(SendMessageA(list, c.findExact, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("S-Vid")), -1);
    // Deleting an item above the selection moves the selection with its item.
    EXPECT_EQ(SendMessageA(list, c.del, 0, 0), 2);
    // A deletion returns the number of items left, here 2. "DV Camera" slid from index 2 to 1 and
    // kept both its selection and its data.
    EXPECT_EQ(SendMessageA(list, c.getSel, 0, 0), 1);
    EXPECT_EQ(SendMessageA(list, c.getData, 1, 0), 77);
    EXPECT_EQ(SendMessageA(list, c.del, 5, 0), -1);
    EXPECT_EQ(SendMessageA(list, c.setSel, 9, 0), -1) << "out of range clears the selection";
    EXPECT_EQ(SendMessageA(list, c.getSel, 0, 0), -1);
    SendMessageA(list, c.reset, 0, 0);
    EXPECT_EQ(SendMessageA(list, c.count, 0, 0), 0);
  }
}

TEST(Controls, SortedListAndTheDropListsText) {
  Host host;
  HWND combo = host.Make("ComboBox", CBS_DROPDOWNLIST | CBS_SORT, 11);
  // Added in the reverse of the sorted order, so insertion order cannot pass for sorting.
  for (const char* t : {"pc preview", "MPEG File", "DV File"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_EQ(uit::Items(combo), (std::vector<std::string>{"DV File", "MPEG File", "pc preview"}));
  EXPECT_EQ(uit::Text(combo), "") << "a drop list shows its selection";
  SendMessageA(combo, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(uit::Text(combo), "MPEG File");
  EXPECT_EQ(SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("pc")), 2) << "by prefix";
}

TEST(Controls, EditSelectionReplacementLimitAndKeys) {
  Host host;
  HWND edit = host.Make("Edit", ES_AUTOHSCROLL, 12, "00:30:00");
  // Starts at 9 so that the zeros below prove the control wrote both values.
  DWORD a = 9, b = 9;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  // The range runs from 3 up to but not including 5, covering the "30" of "00:30:00".
  SendMessageA(edit, EM_SETSEL, 3, 5);
  SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("45"));
  EXPECT_EQ(uit::Text(edit), "00:45:00");
  EXPECT_TRUE(SendMessageA(edit, EM_GETMODIFY, 0, 0));
  SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), 0);  // caret at the end
  SendMessageA(edit, WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(uit::Text(edit), "00:45:0");
  SendMessageA(edit, WM_KEYDOWN, VK_HOME, 0);
  SendMessageA(edit, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(uit::Text(edit), "0:45:0");
  // The text "0:45:0" has 6 characters, so 'x' fills the limit of 7 and 'y' is dropped.
  SendMessageA(edit, EM_LIMITTEXT, 7, 0);
  SendMessageA(edit, WM_CHAR, 'x', 0);
  SendMessageA(edit, WM_CHAR, 'y', 0);
  EXPECT_EQ(uit::Text(edit), "x0:45:0") << "the limit holds";
  SendMessageA(edit, EM_SETREADONLY, TRUE, 0);
  SendMessageA(edit, WM_CHAR, 'z', 0);
  EXPECT_EQ(uit::Text(edit), "x0:45:0");
  // With null pointers the range comes back packed in the result. The caret sits after the 'x',
  // and the refused 'y' and 'z' did not move it.
  EXPECT_EQ(SendMessageA(edit, EM_GETSEL, 0, 0), MAKELONG(1, 1));
}

TEST(Controls, CheckBoxesAndTheirStates) {
  Host host;
  HWND plain = host.Make("Button", BS_CHECKBOX, 20, "Plain");
  HWND autoBox = host.Make("Button", BS_AUTOCHECKBOX, 21, "Auto");
  HWND three = host.Make("Button", BS_AUTO3STATE, 22, "Three");
  SendMessageA(plain, BM_CLICK, 0, 0);
  EXPECT_EQ(uit::CheckState(plain), BST_UNCHECKED) << "a plain check box leaves its state to its owner";
  SendMessageA(autoBox, BM_CLICK, 0, 0);
  EXPECT_EQ(uit::CheckState(autoBox), BST_CHECKED);
  // A two-state box takes the indeterminate value as checked.
  SendMessageA(autoBox, BM_SETCHECK, BST_INDETERMINATE, 0);
  EXPECT_EQ(uit::CheckState(autoBox), BST_CHECKED) << "two states only";
  // Two clicks go from unchecked to checked and then to indeterminate.
  SendMessageA(three, BM_CLICK, 0, 0);
  SendMessageA(three, BM_CLICK, 0, 0);
  EXPECT_EQ(uit::CheckState(three), BST_INDETERMINATE);
  // Disabled while checked, so a click that got through would show as unchecked.
  EnableWindow(autoBox, FALSE);
  SendMessageA(autoBox, BM_CLICK, 0, 0);
  EXPECT_EQ(uit::CheckState(autoBox), BST_CHECKED) << "a disabled button does not click";
  EXPECT_FALSE(uit::Click(autoBox));
}

}  // namespace
