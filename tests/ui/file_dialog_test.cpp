// The open and save dialogs as windows over a folder of drive C:: the folder's entries, folders
// first, filtered by type; entering folders; the typed name with the default extension; the
// checks for a missing file or path and before overwriting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/ui/commdlg.h"
#include "platform/ui/test.h"
#include "platform/ui/windowed_dialogs.h"
#include "platform/win32/files.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/testing.h"

namespace {

namespace uit = plat::ui::test;
namespace w32t = plat::test::win32;
using Items = std::vector<std::string>;

// Each filter is a label and a pattern, both ended by a NUL, and an empty string ends the list:
// the literal's own terminator supplies that last NUL. The API counts filters from 1, so index 2
// is "DV Files".
constexpr char kFilter[] = "MPEG Files (*.mp*)\0*.mp*\0DV Files (*.avi)\0*.avi\0Any Files (*.*)\0*.*\0";
// Also the handle by which the tests find the dialog. The message boxes it raises carry the same
// title, so a search by title alone can hit either.
constexpr const char* kTitle = "Output File";

// What the call left in its OPENFILENAMEA, copied out because the structure and its path buffer
// live on the GUI thread's stack. The two offsets are indexes into path: in "C:\Captures\b.MPG"
// the file name starts at 12.
struct Answer {
  BOOL ok = FALSE;
  std::string path;
  WORD fileOffset = 0;
  WORD extension = 0;
};

// The dialog is modal, so Show runs it on a second thread while the test body plays the user from
// its own. A test calls Done before result_.get(), because get alone would wait without limit for
// a dialog that never closes.
class FileDialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/file-dialog-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(w32t::MapVolume("C:", dir_));
    for (const char* folder : {"Captures/Sub", "Other"}) std::filesystem::create_directories(dir_ + "/" + folder);
    // Each name serves a filter check: b.MPG the letter case, notes a name without a dot,
    // .hidden.mpg a hidden file that would otherwise fit *.mp*.
    for (const char* file : {"Captures/a.mpg", "Captures/b.MPG", "Captures/c.avi", "Captures/notes",
                             "Captures/.hidden.mpg", "Captures/Sub/x.mpg"})
      std::ofstream(dir_ + "/" + file) << "bytes";
    plat::ui::UseWindowedDialogs();
  }
  // The future is valid only if Show ran and the test never took the answer. A future from
  // std::async blocks in its destructor until the thread ends, so the dialog must be closed here
  // or the whole run would hang.
  void TearDown() override {
    // A test that failed half-way still ends the dialog.
    if (result_.valid()) {
      w32t::HoldMessageBoxes(false);
      // Repeated because one round may not be enough: the dialog may not be up yet, or a message
      // box with the same title may be found and ended first.
      while (!finished_) {
        if (HWND h = uit::FindTopLevel(kTitle)) EndDialog(h, IDCANCEL);
        w32t::AnswerMessageBox(IDOK);
        uit::WaitUntil([&] { return finished_.load(); }, 1'000'000);
      }
    }
    // With an error_code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Shows the dialog on a GUI thread of its own, over an owner window of that thread.
  HWND Show(bool save, const std::string& initial, DWORD flags, const char* defExt = "mpg", DWORD filterIndex = 0) {
    // Captured by value because Show returns long before the thread is done, and a reference to
    // initial would dangle. defExt is copied only as a pointer, so callers must pass something
    // lasting, such as a literal.
    result_ = std::async(std::launch::async, [=, this] {
      HWND owner = CreateWindowExA(0, WC_DIALOG, "Owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 700, 500,
                                   nullptr, nullptr, nullptr, nullptr);
      // Stored before the dialog opens, so a test that has the dialog's handle can already read
      // its owner.
      owner_ = owner;
      char path[MAX_PATH] = {};
      // The buffer goes both ways: it carries the initial folder or file in and the chosen path
      // out.
      std::snprintf(path, sizeof path, "%s", initial.c_str());
      OPENFILENAMEA ofn{};
      ofn.lStructSize = sizeof ofn;
      ofn.hwndOwner = owner;
      ofn.lpstrFilter = kFilter;
      ofn.nFilterIndex = filterIndex;
      ofn.lpstrFile = path;
      ofn.nMaxFile = sizeof path;
      ofn.lpstrTitle = kTitle;
      ofn.lpstrDefExt = defExt;
      ofn.Flags = flags;
      Answer a;
      // Blocks until the dialog ends. Its message loop runs on this thread, which is why the test
      // thread has to supply the input.
      a.ok = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
      a.path = path;
      a.fileOffset = ofn.nFileOffset;
      a.extension = ofn.nFileExtension;
      // Set before the owner goes, so that its destruction wakes a test waiting for the answer.
      finished_ = true;
      DestroyWindow(owner);
      return a;
    });
    return uit::WaitForTopLevel(kTitle);
  }
  // Bounded, so that a dialog left open fails the test instead of hanging it.
  bool Done() { return uit::WaitUntil([&] { return finished_.load(); }); }
  HWND List(HWND d) { return uit::FindControl(d, plat::ui::kFileDialogListId); }
  HWND Name(HWND d) { return uit::FindControl(d, plat::ui::kFileDialogNameId); }
  std::string Folder(HWND d) { return uit::Text(uit::FindControl(d, plat::ui::kFileDialogFolderId)); }
  // Waits until the list shows `items` (the dialog fills it on its own thread).
  bool Lists(HWND d, const Items& items) {
    // The whole list is compared, order included, so an extra or misplaced entry fails as surely
    // as an absent one.
    return uit::WaitUntil([&] { return uit::Items(List(d)) == items; }, 5 * uit::kDefaultWait);
  }
  // Replaces the typed name, as a user erasing it from its end and typing would.
  void TypeName(HWND d, const std::string& text) {
    HWND name = Name(d);
    ASSERT_TRUE(uit::PressKey(name, VK_END));
    // One backspace for each character present, typed from the end where VK_END put the caret:
    // "a.mpg" takes five, then the new text follows.
    ASSERT_TRUE(uit::Type(name, std::string(uit::Text(name).size(), '\b') + text));
    ASSERT_TRUE(uit::WaitUntil([&] { return uit::Text(name) == text; })) << uit::Text(name);
  }

  std::string dir_;
  std::future<Answer> result_;
  // Written by the GUI thread and polled by the test thread, hence atomic.
  std::atomic<bool> finished_{false};
  std::atomic<HWND> owner_{nullptr};
};

TEST_F(FileDialogWindow, ListsTheFolderWithFoldersFirstAndFiltersByType) {
  HWND d = Show(false, "C:\\Captures\\a.mpg", OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(IsWindowEnabled(owner_)) << "the owner waits for the dialog";
  EXPECT_EQ(Folder(d), "C:\\Captures");
  EXPECT_EQ(uit::Text(Name(d)), "a.mpg");
  EXPECT_EQ(uit::Text(uit::FindControl(d, IDOK)), "&Open");
  EXPECT_NE(uit::FindControlByText(d, "File name:"), nullptr);
  EXPECT_NE(uit::FindControlByText(d, "Files of type:"), nullptr);
  HWND type = uit::FindControl(d, plat::ui::kFileDialogTypeId);
  EXPECT_EQ(uit::Items(type), (Items{"MPEG Files (*.mp*)", "DV Files (*.avi)", "Any Files (*.*)"}));
  EXPECT_EQ(uit::Selection(type), 0);
  // Folders are shown whatever the pattern; *.mp* then drops c.avi and notes.
  EXPECT_TRUE(Lists(d, {"[..]", "[Sub]", "a.mpg", "b.MPG"})) << "hidden files left out, names matched in any case";

  ASSERT_TRUE(uit::ChooseItem(type, "DV Files (*.avi)"));
  EXPECT_TRUE(Lists(d, {"[..]", "[Sub]", "c.avi"}));
  ASSERT_TRUE(uit::ChooseItem(type, "Any Files (*.*)"));
  EXPECT_TRUE(Lists(d, {"[..]", "[Sub]", "a.mpg", "b.MPG", "c.avi", "notes"})) << "*.* takes a name without a dot";

  ASSERT_TRUE(uit::PressKey(d, VK_ESCAPE));
  ASSERT_TRUE(Done()) << "the dialog answered";
  const Answer a = result_.get();
  EXPECT_FALSE(a.ok);
  // Zero is how the API tells a cancelled dialog from one that failed, since both return FALSE.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  const auto shown = uit::FileDialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, kTitle);
  EXPECT_EQ(shown[0].answer, "") << "recorded as cancelled";
}

// The trailing backslash in the initial path gives a folder without a name, so the name starts
// empty.
TEST_F(FileDialogWindow, EntersFoldersFromTheListAndByNameAndAnswersAChosenFile) {
  HWND d = Show(false, "C:\\Captures\\", OFN_FILEMUSTEXIST);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(Lists(d, {"[..]", "[Sub]", "a.mpg", "b.MPG"}));
  // Enter on a folder of the list enters it.
  ASSERT_TRUE(uit::ChooseItem(List(d), "[Sub]"));
  ASSERT_TRUE(uit::PressKey(List(d), VK_RETURN));
  ASSERT_TRUE(Lists(d, {"[..]", "x.mpg"}));
  EXPECT_EQ(Folder(d), "C:\\Captures\\Sub");
  // ".." goes up, to the root and no further.
  ASSERT_TRUE(uit::ChooseItem(List(d), "[..]"));
  ASSERT_TRUE(uit::PressKey(List(d), VK_RETURN));
  ASSERT_TRUE(Lists(d, {"[..]", "[Sub]", "a.mpg", "b.MPG"}));
  ASSERT_TRUE(uit::ChooseItem(List(d), "[..]"));
  ASSERT_TRUE(uit::PressKey(List(d), VK_RETURN));
  ASSERT_TRUE(Lists(d, {"[Captures]", "[Other]"})) << "the root has no way up";
  EXPECT_EQ(Folder(d), "C:\\");
  // Without a name, OK enters the folder chosen.
  ASSERT_TRUE(uit::ChooseItem(List(d), "[Other]"));
  ASSERT_TRUE(uit::Click(uit::FindControl(d, IDOK)));
  // Other holds no files, so the way up is all there is to list.
  ASSERT_TRUE(Lists(d, {"[..]"}));
  EXPECT_EQ(Folder(d), "C:\\Other");
  // A folder's name typed and OK enters it.
  ASSERT_NO_FATAL_FAILURE(TypeName(d, "..\\Captures\\Sub\\.."));
  ASSERT_TRUE(uit::Click(uit::FindControl(d, IDOK)));
  ASSERT_TRUE(Lists(d, {"[..]", "[Sub]", "a.mpg", "b.MPG"}));
  EXPECT_EQ(uit::Text(Name(d)), "");
  // A file chosen in the list is the name; Enter answers it.
  ASSERT_TRUE(uit::ChooseItem(List(d), "b.MPG"));
  // The dialog copies the choice into the name on its own thread, so the test waits for it before
  // pressing Enter.
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Text(Name(d)) == "b.MPG"; }));
  ASSERT_TRUE(uit::PressKey(List(d), VK_RETURN));
  ASSERT_TRUE(Done()) << "the dialog answered";
  const Answer a = result_.get();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.path, "C:\\Captures\\b.MPG");
  EXPECT_EQ(a.fileOffset, 12);
  EXPECT_EQ(uit::FileDialogsShown().back().answer, "C:\\Captures\\b.MPG");
  EXPECT_FALSE(IsWindow(d));
}

TEST_F(FileDialogWindow, SaveAddsTheDefaultExtensionToATypedName) {
  HWND d = Show(true, "", OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Folder(d), "C:\\") << "no initial folder: drive C:'s root";
  EXPECT_EQ(uit::Text(uit::FindControl(d, IDOK)), "&Save");
  ASSERT_NO_FATAL_FAILURE(TypeName(d, "Other\\new"));
  ASSERT_TRUE(uit::PressKey(Name(d), VK_RETURN));
  ASSERT_TRUE(Done()) << "the dialog answered";
  const Answer a = result_.get();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.path, "C:\\Other\\new.mpg");
  // The offset points just past the dot, 13 in this path. An offset left at 0 would give the whole
  // path and fail.
  EXPECT_EQ(a.path.substr(a.extension), "mpg");
  EXPECT_TRUE(w32t::MessageBoxesShown().empty()) << "a new file asks nothing";
}

// One row per check. name becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores; says need only occur somewhere in the box's text.
struct Refusal {
  const char* name;
  bool save;
  DWORD flags;
  const char* typed;
  const char* says;
};

// FileDialogWindow already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FileDialogRefusal : public FileDialogWindow, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FileDialogRefusal, TellsTheUserAndStaysUntilANameIsAccepted) {
  const Refusal& c = GetParam();
  HWND d = Show(c.save, "C:\\Captures\\", c.flags);
  ASSERT_NE(d, nullptr);
  // Held before the click, so that the box is still waiting when the test inspects and answers it.
  w32t::HoldMessageBoxes(true);
  ASSERT_NO_FATAL_FAILURE(TypeName(d, c.typed));
  ASSERT_TRUE(uit::Click(uit::FindControl(d, IDOK)));
  w32t::ShownMessageBox box;
  ASSERT_TRUE(w32t::WaitForMessageBox(uit::kDefaultWait, &box));
  EXPECT_NE(box.text.find(c.says), std::string::npos) << box.text;
  EXPECT_EQ(box.caption, kTitle);
  EXPECT_EQ(box.owner, d);
  // No to an overwrite, OK to the others: the dialog stays.
  ASSERT_TRUE(w32t::AnswerMessageBox((box.type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK));
  w32t::HoldMessageBoxes(false);
  ASSERT_TRUE(uit::WaitUntil([&] { return IsWindowEnabled(d) != FALSE; }));
  EXPECT_TRUE(IsWindowVisible(d));
  EXPECT_EQ(w32t::MessageBoxesShown().size(), 1u);
  // A name that passes (or Yes to the overwrite) answers.
  const bool overwrite = (box.type & MB_TYPEMASK) == MB_YESNO;
  if (overwrite) {
    // The name is left as typed, so the next OK asks the same question again and this queued
    // answer meets it.
    w32t::AnswerNextMessageBox(IDYES);
  } else {
    // a.mpg exists, so it passes the file and path checks. The save row that gets here has no
    // OFN_OVERWRITEPROMPT, so the existing file raises no question.
    ASSERT_NO_FATAL_FAILURE(TypeName(d, "a.mpg"));
  }
  ASSERT_TRUE(uit::Click(uit::FindControl(d, IDOK)));
  ASSERT_TRUE(Done()) << "the dialog answered";
  const Answer a = result_.get();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.path, "C:\\Captures\\a.mpg");
}

// "Nowhere\a.mpg" comes without OFN_FILEMUSTEXIST, so the path check alone refuses it. In the last
// row no file "a" exists, only a.mpg, so the question appears only if the extension is added
// before the check.
const Refusal kRefusals[] = {
    {"MissingFileOnOpen", false, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, "missing.mpg", "File not found."},
    {"MissingPath", false, OFN_PATHMUSTEXIST, "Nowhere\\a.mpg", "Path does not exist."},
    {"MissingPathOnSave", true, OFN_PATHMUSTEXIST, "Nowhere\\new", "Path does not exist."},
    {"OverwriteOnSave", true, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, "a", "a.mpg already exists."},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Refusal's namespace.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Flags, FileDialogRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(FileDialogWindow, TheOverwriteQuestionIsABoxOverTheDialog) {
  HWND d = Show(true, "C:\\Captures\\a.mpg", OFN_OVERWRITEPROMPT);
  ASSERT_NE(d, nullptr);
  // The box: the other window with the dialog's title.
  auto question = [&] {
    HWND found = nullptr;
    uit::WaitUntil([&] {
      for (HWND w : uit::TopLevelWindows())
        if (w != d && uit::Text(w) == kTitle && IsWindowVisible(w)) found = w;
      return found != nullptr;
    });
    return found;
  };
  // No comes first because Yes ends the dialog. The name stays a.mpg, so the second OK asks again.
  for (int answer : {IDNO, IDYES}) {
    ASSERT_TRUE(uit::Click(uit::FindControl(d, IDOK)));
    HWND box = question();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(GetWindow(box, GW_OWNER), d);
    EXPECT_FALSE(IsWindowEnabled(d)) << "the dialog waits for the box";
    EXPECT_EQ(uit::Text(uit::FindControl(box, plat::ui::kMessageBoxTextId)),
              "a.mpg already exists.\nDo you want to replace it?");
    ASSERT_TRUE(uit::Click(uit::FindControl(box, answer)));
    if (answer == IDNO) {
      // Without this wait the second round could click OK while the first box still has the dialog
      // disabled.
      ASSERT_TRUE(uit::WaitUntil([&] { return IsWindowEnabled(d) != FALSE; }));
      EXPECT_TRUE(IsWindowVisible(d)) << "No keeps the dialog";
    }
  }
  ASSERT_TRUE(Done()) << "the dialog answered";
  const Answer a = result_.get();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.path, "C:\\Captures\\a.mpg");
  EXPECT_EQ(w32t::MessageBoxesShown().size(), 2u);
}

TEST_F(FileDialogWindow, WithoutTheFlagsAnyNameIsAnswered) {
  HWND d = Show(false, "C:\\Captures\\", 0, nullptr, 2);
  ASSERT_NE(d, nullptr);
  // The filter index counts from 1 and the control's selection from 0, so 2 becomes 1.
  EXPECT_EQ(uit::Selection(uit::FindControl(d, plat::ui::kFileDialogTypeId)), 1) << "the filter index chosen";
  ASSERT_TRUE(Lists(d, {"[..]", "[Sub]", "c.avi"}));
  ASSERT_NO_FATAL_FAILURE(TypeName(d, "Nowhere\\missing"));
  ASSERT_TRUE(uit::PressKey(Name(d), VK_RETURN));
  ASSERT_TRUE(Done()) << "the dialog answered";
  const Answer a = result_.get();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.path, "C:\\Captures\\Nowhere\\missing") << "no default extension asked for";
  EXPECT_TRUE(w32t::MessageBoxesShown().empty());
}

// Called on the test's own thread: the queued answer makes the call return without a user, where a
// real dialog would block the test. result_ stays invalid, so TearDown has no dialog to end.
TEST_F(FileDialogWindow, AnswersGivenInAdvanceComeBeforeTheWindow) {
  uit::AnswerNextFileDialog("C:\\Captures\\given.mpg");
  char path[MAX_PATH] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.lpstrTitle = kTitle;
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  EXPECT_STREQ(path, "C:\\Captures\\given.mpg");
  EXPECT_EQ(uit::FindTopLevel(kTitle), nullptr);
  ASSERT_EQ(uit::FileDialogsShown().size(), 1u);
}

}  // namespace
