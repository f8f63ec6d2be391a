// The open and save dialogs as a modal dialog: a folder's entries listed through the file
// layer (so drive letters map as everywhere else), the name typed or chosen, the filter picked,
// and the checks the flags ask for before the answer.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/ui/dialog_windows.h"
#include "platform/ui/memory_template.h"
#include "platform/ui/windowed_dialogs.h"
#include "platform/win32/files.h"
#include "platform/win32/win_error.h"

namespace plat::ui::detail {
namespace {

// Layout in dialog units (a character cell is 4 x 8), rows on whole cells.
constexpr short kWidth = 240;
constexpr short kHeight = 160;
constexpr short kMargin = 8;
constexpr short kLabelWidth = 56;
// The fields start at 8 + 56 = 64, right after the label column.
constexpr short kFieldX = kMargin + kLabelWidth;
constexpr short kButtonWidth = 48;
constexpr short kButtonX = kWidth - kMargin - kButtonWidth;
// What is left between the fields' start and the button column, less a margin: 184 - 8 - 64 = 112
// units.
constexpr short kFieldWidth = kButtonX - kMargin - kFieldX;
constexpr short kRowHeight = 12;
constexpr short kFolderY = 8;
constexpr short kListY = 24;
// The list ends at 24 + 88 = 112, one margin above the name row at 120.
constexpr short kListHeight = 88;
constexpr short kNameY = 120;
constexpr short kTypeY = 136;
// A combo box's height includes its opened list, so this is much more than the one row seen when
// it is closed.
constexpr short kDropHeight = 64;

// ---- Windows paths: "C:\folder\name", "\\server\share\name" or "\host\folder" ----

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the root ("C:\", "\\server\share\", "\"), 0 for a relative path.
std::size_t RootLength(const std::string& p) {
  // A drive without a separator, as in "C:name", has a root of 2 characters.
  if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && IsSeparator(p[2]) ? 3 : 2;
  if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
    // In "\\srv\share\a" the server ends at 5 and the share at 11, so the root is 12 long. With no
    // separator after the server or the share, the whole string is root.
    std::size_t server = p.find_first_of("\\/", 2);
    if (server == std::string::npos) return p.size();
    std::size_t share = p.find_first_of("\\/", server + 1);
    return share == std::string::npos ? p.size() : share + 1;
  }
  return !p.empty() && IsSeparator(p[0]) ? 1 : 0;
}

// The path with '\' separators, "." and ".." resolved, no trailing separator but after a root.
std::string Normalise(const std::string& path) {
  // Splits off the root, then rebuilds the rest part by part: "C:/a/./b/../c/" becomes "C:\a\c".
  const std::size_t rootLength = RootLength(path);
  std::string root = path.substr(0, rootLength);
  std::replace(root.begin(), root.end(), '/', '\\');
  // A bare drive gets its separator, so "C:" and "C:name" are taken from the drive's root.
  if (root.size() == 2 && root[1] == ':') root += '\\';
  if (!root.empty() && root.back() != '\\') root += '\\';
  std::vector<std::string> parts;
  std::size_t at = rootLength;
  while (at <= path.size()) {
    std::size_t end = path.find_first_of("\\/", at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    // At the root there is nothing to remove, so a surplus ".." is dropped and the path can't
    // climb above it.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      // Empty parts come from doubled or trailing separators, which is why Join can add one
      // without looking at the folder's end.
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
  return out;
}

// An empty string counts as a root too, so Parent returns it unchanged.
bool IsRoot(const std::string& folder) { return RootLength(folder) == folder.size(); }

// A name with a root of its own replaces the folder: "C:\a" with "b" gives "C:\a\b", with "D:\x"
// gives "D:\x".
std::string Join(const std::string& folder, const std::string& name) {
  if (RootLength(name)) return Normalise(name);
  return Normalise(folder + "\\" + name);
}

// Expects a normalised path, since it looks only for '\'. The separator is kept in the cut so that
// the parent of "C:\a" is "C:\" and not "C:".
std::string Parent(const std::string& path) {
  if (IsRoot(path)) return path;
  const std::size_t cut = path.find_last_of('\\');
  return Normalise(path.substr(0, cut == std::string::npos ? 0 : cut + 1));
}

std::string LastPart(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A path whose attributes can't be read is not a folder.
bool IsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The Windows path of a name that may be a host path; empty when it maps to nothing.
std::string WindowsName(const std::string& name) {
  // Goes through the host path and back, so either form of name ends up as the same Windows path.
  std::string host;
  if (name.empty() || plat::win32::HostPathA(name.c_str(), &host) != ERROR_SUCCESS) return std::string();
  return Normalise(plat::win32::WindowsPath(host));
}

// ---- The dialog ----

struct Filter {
  std::string label;
  std::vector<std::string> patterns;
};

// One line of the list box: the plain name, without the brackets that Fill shows around folders.
struct Row {
  std::string name;
  bool folder;
};

// The state of one dialog, owned by ShowFileDialogWindow and reached through DWLP_USER. The
// request is borrowed and must outlive the modal loop; rows runs parallel to the list box, and
// answer is set only when OnOk accepts a name.
struct FileDialog {
  const FileDialogRequest* request = nullptr;
  std::string title;
  std::string folder;
  std::vector<Filter> filters;
  std::vector<Row> rows;
  std::string answer;
};

// "label|pattern;pattern|label|pattern|" as the common dialog hands it over.
std::vector<Filter> ParseFilters(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('|', at);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<Filter> out;
  // Fields are taken in pairs, and a last label without patterns is dropped.
  // "Text|*.txt;*.log|All|*.*|" gives "Text" with two patterns and "All" with "*".
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    Filter f{fields[i], {}};
    std::size_t p = 0;
    const std::string& list = fields[i + 1];
    while (p <= list.size()) {
      std::size_t end = list.find(';', p);
      if (end == std::string::npos) end = list.size();
      std::string pattern = list.substr(p, end - p);
      // For a pattern of blanks only, the search finds nothing and the whole pattern is erased, so
      // it is skipped below.
      pattern.erase(0, pattern.find_first_not_of(' '));
      // "*.*" takes names without a dot too.
      if (pattern == "*.*") pattern = "*";
      if (!pattern.empty()) f.patterns.push_back(pattern);
      p = end + 1;
    }
    out.push_back(f);
  }
  // There is always at least one filter, so Fill can fall back to index 0.
  if (out.empty()) out.push_back(Filter{"", {"*"}});
  return out;
}

// The visible entries of `folder` that match `pattern`, by kind.
void List(const std::string& folder, const std::string& pattern, bool folders, std::vector<Row>* out) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(Join(folder, pattern).c_str(), &data);
  // A failed search adds nothing, so a folder that can't be read looks empty.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = data.cFileName;
    const bool isFolder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    // "." is left out but ".." passes, since it serves as the way up.
    if (isFolder != folders || name == "." || (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
    // Fill calls this once for each pattern into the same vector, so a file that matches two
    // patterns is listed once.
    if (std::none_of(out->begin(), out->end(), [&](const Row& r) { return r.name == name; }))
      out->push_back(Row{name, isFolder});
  } while (FindNextFileA(search, &data));
  FindClose(search);
}

// Reads the folder again and rebuilds rows and list box together. Pointers from Chosen are invalid
// afterwards.
void Fill(HWND dialog, FileDialog& d) {
  d.rows.clear();
  std::vector<Row> folders, files;
  List(d.folder, "*", true, &folders);
  // Adds the way up when the search didn't report it.
  if (!IsRoot(d.folder) && std::none_of(folders.begin(), folders.end(), [](const Row& r) { return r.name == ".."; }))
    folders.push_back(Row{"..", true});
  int type = static_cast<int>(SendDlgItemMessageA(dialog, kFileDialogTypeId, CB_GETCURSEL, 0, 0));
  // A combo box without a selection answers -1, which selects the first filter.
  if (type < 0 || type >= static_cast<int>(d.filters.size())) type = 0;
  for (const std::string& pattern : d.filters[static_cast<std::size_t>(type)].patterns)
    List(d.folder, pattern, false, &files);
  // ".." first, then by name.
  auto byName = [](const Row& a, const Row& b) {
    // ".." sorts before everything but not before itself, as std::sort needs a strict order.
    if (a.name == ".." || b.name == "..") return a.name == ".." && b.name != "..";
    return plat::LessNoCase(a.name, b.name);
  };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  d.rows = folders;
  d.rows.insert(d.rows.end(), files.begin(), files.end());
  HWND list = GetDlgItem(dialog, kFileDialogListId);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  // Strings are added in the order of rows, so a list index is also an index into rows. The list
  // box has no LBS_SORT style; sorting there would break the match.
  for (const Row& r : d.rows) {
    const std::string shown = r.folder ? "[" + r.name + "]" : r.name;
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  }
  SetDlgItemTextA(dialog, kFileDialogFolderId, d.folder.c_str());
}

// Every change of folder comes through here, which keeps d.folder normalised as Parent needs it.
void Enter(HWND dialog, FileDialog& d, const std::string& folder) {
  d.folder = Normalise(folder);
  Fill(dialog, d);
}

std::string NameTyped(HWND dialog) {
  char text[MAX_PATH * 2] = {};
  GetDlgItemTextA(dialog, kFileDialogNameId, text, sizeof(text));
  std::string name = text;
  name.erase(0, name.find_first_not_of(' '));
  // For an empty name the search gives npos, and npos + 1 wraps to 0, so the erase is still valid.
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

int Tell(HWND dialog, const FileDialog& d, const std::string& text, UINT type) {
  return MessageBoxA(dialog, text.c_str(), d.title.c_str(), type);
}

// The row chosen in the list, or null.
const Row* Chosen(HWND dialog, const FileDialog& d) {
  // With nothing selected the index is negative. The pointer returned is good only until the next
  // Fill.
  const int sel = static_cast<int>(SendDlgItemMessageA(dialog, kFileDialogListId, LB_GETCURSEL, 0, 0));
  return sel >= 0 && sel < static_cast<int>(d.rows.size()) ? &d.rows[static_cast<std::size_t>(sel)] : nullptr;
}

void OpenFolderRow(HWND dialog, FileDialog& d, const Row& row) {
  // The new path is a separate string, complete before Enter runs. That matters because Fill
  // clears the rows that `row` refers to.
  Enter(dialog, d, row.name == ".." ? Parent(d.folder) : Join(d.folder, row.name));
}

// OK: a folder chosen or typed is entered; a file name is checked as the flags ask and answers.
void OnOk(HWND dialog, FileDialog& d) {
  const FileDialogRequest& r = *d.request;
  const Row* row = Chosen(dialog, d);
  const bool folderChosen = row && row->folder;
  // With the focus in the list the chosen folder wins over any text in the name box; elsewhere the
  // typed name comes first.
  if (folderChosen && GetFocus() == GetDlgItem(dialog, kFileDialogListId)) return OpenFolderRow(dialog, d, *row);
  const std::string name = NameTyped(dialog);
  if (name.empty()) {
    // No name: OK opens the folder chosen in the list.
    if (folderChosen) OpenFolderRow(dialog, d, *row);
    return;
  }
  std::string path = Join(d.folder, name);
  // A typed folder, such as ".." or "D:\", is entered and the name box cleared. This comes before
  // the extension is added, so a folder's name never gains one.
  if (IsFolder(path)) {
    SetDlgItemTextA(dialog, kFileDialogNameId, "");
    return Enter(dialog, d, path);
  }
  // With "txt" as the default, "report" becomes "report.txt", while a name that already has a dot
  // stays as typed. The checks below then test the final name.
  if (!r.defaultExtension.empty() && LastPart(path).find('.') == std::string::npos)
    path += "." + r.defaultExtension;
  const std::string shown = LastPart(path);
  if ((r.flags & OFN_PATHMUSTEXIST) && !IsFolder(Parent(path))) {
    Tell(dialog, d, shown + "\nPath does not exist.\nCheck the path and try again.", MB_OK | MB_ICONWARNING);
    return;
  }
  const bool exists = Exists(path);
  if (!r.save && (r.flags & OFN_FILEMUSTEXIST) && !exists) {
    Tell(dialog, d, shown + "\nFile not found.\nCheck the file name and try again.", MB_OK | MB_ICONWARNING);
    return;
  }
  // Any answer but Yes returns with the dialog still open, so another name can be given.
  if (r.save && (r.flags & OFN_OVERWRITEPROMPT) && exists &&
      Tell(dialog, d, shown + " already exists.\nDo you want to replace it?", MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  // Stored before the dialog ends because ShowFileDialogWindow reads it once the modal loop
  // returns IDOK.
  d.answer = path;
  EndDialog(dialog, IDOK);
}

INT_PTR FileDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer; WM_COMMAND tests for that because controls
  // can send notifications earlier.
  auto* d = reinterpret_cast<FileDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      d = reinterpret_cast<FileDialog*>(lParam);
      CentreOnOwner(dialog);
      HWND type = GetDlgItem(dialog, kFileDialogTypeId);
      for (const Filter& f : d->filters) SendMessageA(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.label.c_str()));
      const DWORD index = d->request->filterIndex;
      // The request counts filters from 1; 0 or a number past the end selects the first. The
      // selection is set before Fill, which reads it back.
      SendMessageA(type, CB_SETCURSEL, index >= 1 && index <= d->filters.size() ? index - 1 : 0, 0);
      Fill(dialog, *d);
      HWND name = GetDlgItem(dialog, kFileDialogNameId);
      SetFocus(name);
      SendMessageA(name, EM_SETSEL, 0, -1);
      // FALSE keeps the focus on the name box; TRUE would let the dialog manager move it to the
      // first tab stop.
      return FALSE;
    }
    case DM_GETDEFID:
      AnswerDefaultId(dialog, IDOK);
      return TRUE;
    case WM_COMMAND: {
      if (!d) return FALSE;
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      if (id == IDOK) {
        OnOk(dialog, *d);
      } else if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
      } else if (id == kFileDialogTypeId && code == CBN_SELCHANGE) {
        Fill(dialog, *d);
      } else if (id == kFileDialogListId && code == LBN_SELCHANGE) {
        // Choosing a file copies its name to the name box, where OnOk reads it. Choosing a folder
        // leaves the typed name alone.
        if (const Row* row = Chosen(dialog, *d); row && !row->folder) SetDlgItemTextA(dialog, kFileDialogNameId, row->name.c_str());
      } else if (id == kFileDialogListId && code == LBN_DBLCLK) {
        // A double click opens a folder at once and treats a file like OK, with all its checks.
        if (const Row* row = Chosen(dialog, *d)) {
          if (row->folder) OpenFolderRow(dialog, *d, *row);
          else OnOk(dialog, *d);
        }
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // namespace

// Runs the dialog on a state object on this stack, which works because RunModal returns only when
// the dialog is over. *path is written only on success.
bool ShowFileDialogWindow(const FileDialogRequest& request, std::string* path) {
  FileDialog d;
  d.request = &request;
  d.title = !request.title.empty() ? request.title : request.save ? "Save As" : "Open";
  d.filters = ParseFilters(request.filter);
  // The initial file's own folder, else the initial folder, else drive C:'s root.
  std::string initialName = request.initialFile;
  const std::size_t cut = initialName.find_last_of("\\/");
  if (cut != std::string::npos) {
    // The trailing separator stays in the cut, so "C:\x.txt" gives "C:\" and not a bare "C:".
    d.folder = WindowsName(initialName.substr(0, cut + 1));
    initialName.erase(0, cut + 1);
  }
  if (d.folder.empty() || !IsFolder(d.folder)) d.folder = WindowsName(request.initialDir);
  if (d.folder.empty() || !IsFolder(d.folder)) d.folder = "C:\\";

  MemoryTemplate t(d.title, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, kWidth, kHeight);
  t.Add("Static", "Look in:", IDC_STATIC, SS_LEFT, kMargin, kFolderY, kLabelWidth, 8);
  // SS_NOPREFIX shows an '&' in a folder's name as it is, not as an underline mark.
  t.Add("Static", d.folder, kFileDialogFolderId, SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, kFieldX, kFolderY,
        kWidth - kMargin - kFieldX, 8);
  t.Add("ListBox", "", kFileDialogListId, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, kMargin, kListY,
        kWidth - 2 * kMargin, kListHeight);
  // The label is 8 units high in a row of 12, so 2 units down centres it beside the field.
  t.Add("Static", "File &name:", IDC_STATIC, SS_LEFT, kMargin, kNameY + 2, kLabelWidth, 8);
  t.Add("Edit", initialName, kFileDialogNameId, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, kFieldX,
        kNameY, kFieldWidth, kRowHeight);
  t.Add("Static", "Files of &type:", IDC_STATIC, SS_LEFT, kMargin, kTypeY + 2, kLabelWidth, 8);
  t.Add("ComboBox", "", kFileDialogTypeId, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, kFieldX, kTypeY,
        kFieldWidth, kDropHeight);
  t.Add("Button", request.save ? "&Save" : "&Open", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, kButtonX, kNameY,
        kButtonWidth, kRowHeight);
  // Without WS_GROUP, Cancel belongs to the group begun by the button before it, and the arrow
  // keys move between the two.
  t.Add("Button", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, kButtonX, kTypeY, kButtonWidth, kRowHeight);
  // Cancel and a dialog that could not be created both end here, with *path untouched.
  if (t.RunModal(request.owner, &FileDialogProc, reinterpret_cast<LPARAM>(&d)) != IDOK) return false;
  *path = d.answer;
  return true;
}

}  // namespace plat::ui::detail
