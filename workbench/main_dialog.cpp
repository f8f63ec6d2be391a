/*
 * Turns the choices in three lists (device, source, destination) into jobs for the shared
 * g_DeviceController and shows its state in the window. A change runs down a chain: FillSources or
 * a source change leads to FillDestinations, then OnDestinationChange, then Refresh, which builds
 * the job and redraws every display from what the controller now holds. Start and Stop share OnOK,
 * which flips m_running before Refresh; UpdateControls then clears the flag again if the graph did
 * not come to run. Selections, file paths, the preview switch and the window position live in
 * g_AppSettings, so the handlers pass little between themselves directly.
 */
#include "workbench/main_dialog.h"

#include <cstring>
#include <vector>

#include "platform/ui/shellapi.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "workbench/app.h"
#include "workbench/graph_dialog.h"
#include "workbench/settings.h"
#include "workbench/settings_sheet.h"
#include "workbench/utilities.h"

namespace {

constexpr char kNoSelection[] = "[No selection]";
constexpr char kNoDevices[] = "There are no compatible video devices connected";
constexpr char kHelpFileName[] = "\\Lunetka.chm";
constexpr char kVersionText[] = "1.1.14.76 ";
// A negative LOGFONT height asks for the character height in pixels instead of the cell height, so
// the text comes out 13 pixels tall without its internal leading.
constexpr int kTitleFontHeight = -13;
constexpr LONG kBoldWeight = 700;
constexpr int kListImageSize = 16;
// Image indexes in the device list's own image list, IDB_DEVICES; they have nothing to do with the
// kind images.
constexpr int kDeviceImage = 0;
constexpr int kNoSelectionImage = 1;

bool IsFileKind(int kind) { return kind == KIND_MPEG_FILE || kind == KIND_DV_FILE; }
// A range test: it holds as long as the live kinds stay next to each other in MediaKind, from
// KIND_COMPOSITE to KIND_DV_CAMERA.
bool IsLiveKind(int kind) { return kind >= KIND_COMPOSITE && kind <= KIND_DV_CAMERA; }

// Returns the index of the new item, or -1 if the control refused it. An `at` of -1 appends. The
// const_cast serves the structure's non-const text field; the control reads the text on insertion
// and does not write to it.
int InsertListItem(CComboBoxEx& list, INT_PTR at, const char* text, int image, LPARAM data) {
  COMBOBOXEXITEM item{};
  item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_LPARAM;
  item.iItem = at;
  item.pszText = const_cast<LPSTR>(text);
  item.iImage = image;
  item.iSelectedImage = image;
  item.lParam = data;
  return list.InsertItem(&item);
}

// One item per kind, its image and data the kind; the index of `wanted`, or -1.
int FillKindList(CComboBoxEx& list, const std::vector<UINT>& kinds, int wanted) {
  list.ResetContent();
  int noted = -1;
  for (UINT kind : kinds) {
    CString name;
    CDeviceController::KindName(static_cast<int>(kind), name);
    // The kind doubles as the image index, so the pictures in IDB_KINDS must stand in the order of
    // the MediaKind values.
    const int at = InsertListItem(list, -1, name, static_cast<int>(kind), static_cast<LPARAM>(kind));
    if (at >= 0 && static_cast<int>(kind) == wanted) noted = at;
  }
  return noted;
}

// The item whose text equals the stored setting, else item 0.
void SelectStoredText(CComboBoxEx& list, UINT setting) {
  std::string text;
  int at = -1;
  // Starting at -1 searches the whole list from its first item. The match is on the displayed
  // text, so renaming a kind makes a setting stored under the old name fall back to item 0.
  if (g_AppSettings.GetString(setting, &text) && !text.empty()) at = list.FindStringExact(-1, text.c_str());
  list.SetCurSel(at >= 0 ? at : 0);
}

void StoreSelectedText(CComboBoxEx& list, UINT setting) {
  // An empty list or one without a selection leaves the stored setting as it was, so a moment
  // without any device does not wipe the remembered choice.
  if (list.GetCount() <= 0) return;
  const int selected = list.GetCurSel();
  if (selected < 0) return;
  CString text;
  list.GetLBText(selected, text);
  g_AppSettings.SetString(setting, text);
}

}  // namespace

// ---- About box ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_VERSION_TEXT, FormatText("Version %s", kVersionText).c_str());
  return TRUE;
}

// ---- Main dialog -------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CMainDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_DESTROY()
  ON_WM_TIMER()
  ON_WM_MOVE()
  ON_WM_ACTIVATE()
  ON_WM_SIZE()
  ON_WM_QUERYDRAGICON()
  ON_CBN_SELCHANGE(IDC_DEVICE_LIST, &CMainDlg::OnDeviceChange)
  ON_CBN_SELCHANGE(IDC_SOURCE_LIST, &CMainDlg::OnSourceChange)
  ON_CBN_SELCHANGE(IDC_DESTINATION_LIST, &CMainDlg::OnDestinationChange)
  ON_NOTIFY(CBEN_DELETEITEM, IDC_DEVICE_LIST, &CMainDlg::OnDeleteDeviceItem)
  ON_BN_CLICKED(IDC_BROWSE_SOURCE, &CMainDlg::OnBrowseSource)
  ON_BN_CLICKED(IDC_BROWSE_DESTINATION, &CMainDlg::OnBrowseDestination)
  ON_BN_CLICKED(IDC_FILTERS, &CMainDlg::OnFilters)
  ON_BN_CLICKED(IDC_SETTINGS, &CMainDlg::OnSettings)
  ON_BN_CLICKED(IDC_PREVIEW, &CMainDlg::OnPreview)
  ON_BN_CLICKED(IDC_HELP_BUTTON, &CMainDlg::OpenHelp)
  ON_COMMAND(IDC_STOP_JOB, &CMainDlg::OnStopJob)
END_MESSAGE_MAP()

CMainDlg::CMainDlg() : CDialog(IDD_MAIN), m_previewWnd(this), m_transport(&g_DeviceController, nullptr) {}

CMainDlg::~CMainDlg() = default;

void CMainDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_DESTINATION_INFO, m_destInfo);
  DDX_Control(dx, IDC_SOURCE_INFO, m_sourceInfo);
  DDX_Control(dx, IDC_DEVICE_LABEL, m_deviceLabel);
  DDX_Control(dx, IDC_PROGRESS, m_progress);
  DDX_Control(dx, IDC_SOURCE_LIST, m_sourceList);
  DDX_Control(dx, IDC_DESTINATION_LIST, m_destList);
  DDX_Control(dx, IDC_DEVICE_LIST, m_deviceList);
  DDX_Control(dx, IDC_ENCODING_INDICATOR, m_encodingIndicator);
}

// Handles the two messages of the transport panel before the message map sees them. Both go
// through OnOK when a job has to start or stop, so the tape buttons and the Start button share one
// path and one m_running flag.
LRESULT CMainDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TRANSPORT_RECORD) {
    // Record starts tape recording; pressed again while a job runs it must not stop it.
    if (!m_running) OnOK();
    return 0;
  }
  if (message == WM_TRANSPORT_STOP) {
    // While a job runs, Stop ends the job; otherwise it is a plain tape command and goes straight
    // to the transport.
    if (m_running) {
      OnOK();
    } else {
      m_transport.Stop();
    }
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CMainDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the list and label members to their
  // controls. The steps below send messages through those members, so they have to come after it.
  CDialog::OnInitDialog();
  MakeFonts();
  CreateStatusBar();
  CreateTransportPanel();
  AddSystemMenuItems();

  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
  SetIcon(m_hIcon, TRUE);
  SetIcon(static_cast<HICON>(::LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCE(IDR_MAINFRAME), IMAGE_ICON,
                                         kListImageSize, kListImageSize, LR_DEFAULTCOLOR)),
          FALSE);
  LoadImageLists();
  for (UINT id : {IDC_SOURCE_PATH, IDC_DESTINATION_PATH})
    if (CWnd* path = GetDlgItem(static_cast<int>(id))) path->ModifyStyle(0, SS_PATHELLIPSIS);

  // OnMove measures each move against this position, so it needs a true starting point before the
  // dialog is first dragged.
  CRect place;
  GetWindowRect(&place);
  m_lastLeft = place.left;
  m_lastTop = place.top;
  const int x = g_AppSettings.GetIntOr(SETTING_WINDOW_LEFT, 0);
  const int y = g_AppSettings.GetIntOr(SETTING_WINDOW_TOP, 0);
  // Zero is the default of both settings, so the pair 0, 0 reads as no stored position and centres
  // the window. A single zero, such as x = 0 and y = 200, is used as it stands.
  if (x == 0 && y == 0) {
    CenterWindow();
  } else {
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }

  // The preview window is created before UpdateControls, which shows or hides it. The lists are
  // still empty at this point, so the first UpdateControls reports that no device is connected.
  m_previewWnd.Create();
  UpdateDurationDisplay();
  UpdateControls();
  ShowWindow(SW_SHOWNORMAL);
  UpdateWindow();

  // Any result but 1 ends the dialog with -1 as its modal result, and no devices are enumerated.
  if (g_DeviceController.Init(this) != 1) {
    EndDialog(-1);
    return FALSE;
  }
  g_DeviceController.EnumerateDevices();
  return TRUE;
}

// Derives both fonts from the dialog's own font, so face and character set match the other
// controls. Without that font the handles stay as they were and the controls keep their default
// look; OnDestroy deletes only handles that are set.
void CMainDlg::MakeFonts() {
  auto font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
  LOGFONT description{};
  if (!font || !::GetObject(font, sizeof description, &description)) return;
  description.lfHeight = kTitleFontHeight;
  m_timeFont = ::CreateFontIndirect(&description);
  // The same description is used again, so the bold font has the title height too and differs from
  // the first in weight alone.
  description.lfWeight = kBoldWeight;
  m_boldFont = ::CreateFontIndirect(&description);
  for (UINT id : {IDC_TIME, IDC_FILE_SIZE, IDC_DURATION})
    SendDlgItemMessage(static_cast<int>(id), WM_SETFONT, reinterpret_cast<WPARAM>(m_timeFont), TRUE);
  for (UINT id : {IDC_STEP3_HEADING, IDC_STEP2_HEADING, IDC_STEP1_HEADING, IDC_DEVICE_HEADING})
    SendDlgItemMessage(static_cast<int>(id), WM_SETFONT, reinterpret_cast<WPARAM>(m_boldFont), TRUE);
}

void CMainDlg::CreateStatusBar() {
  if (!m_statusBar.Create(WS_CHILD | WS_VISIBLE | CCS_BOTTOM, CRect(0, 0, 0, 0), this, IDC_STATUS_BAR)) return;
  CRect bar;
  m_statusBar.GetWindowRect(&bar);
  CRect window;
  GetWindowRect(&window);
  // The dialog grows by the height of the bar, so the bar gets room of its own below the controls:
  // a window 400 pixels high with a bar of 22 becomes 422.
  MoveWindow(window.left, window.top, window.Width(), window.Height() + bar.Height(), TRUE);
  m_statusBar.SetSimple(FALSE);
  CRect client;
  GetClientRect(&client);
  // Parts are given by their right edges: the job pane ends kStatusActivityWidth short of the
  // client width, and -1 stretches the activity pane to the end of the bar. The client width is
  // read after the resize above.
  int rights[2] = {client.Width() - kStatusActivityWidth, -1};
  m_statusBar.SetParts(2, rights);
  SetStatusText(kStatusPaneJob, "Ready");
  SetStatusText(kStatusPaneActivity, "Ready");
  m_statusBar.UpdateWindow();
}

// Swaps the placeholder of the dialog template for the real panel, which takes over its rectangle,
// its control id and its place in the window order, and with that its place in the tab order.
void CMainDlg::CreateTransportPanel() {
  CWnd* placeholder = GetDlgItem(static_cast<int>(IDC_TRANSPORT_PLACEHOLDER));
  if (!placeholder) return;
  // The handle is noted before the panel exists. Afterwards two children share the id for a
  // moment, and a lookup by id could find either. If the creation fails, the placeholder simply
  // stays.
  const HWND placeholderWindow = placeholder->m_hWnd;
  CRect place;
  placeholder->GetWindowRect(&place);
  ScreenToClient(&place);
  if (!m_transport.Create(this, IDC_TRANSPORT_PLACEHOLDER, place)) return;
  ::SetWindowPos(m_transport.m_hWnd, placeholderWindow, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::DestroyWindow(placeholderWindow);
  m_transport.ShowWindow(SW_HIDE);
}

void CMainDlg::AddSystemMenuItems() {
  // Without the About text neither item is added, so the Help entry depends on this string as
  // well.
  const std::string about = LoadStringText(IDS_ABOUTBOX);
  if (about.empty()) return;
  CMenu* menu = GetSystemMenu(FALSE);
  if (!menu) return;
  menu->AppendMenu(MF_SEPARATOR);
  menu->AppendMenu(MF_STRING, ID_HELP, LoadStringText(IDS_HELP_ITEM).c_str());
  menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about.c_str());
}

// The controls do not take ownership of an image list, so both lists are members that live as long
// as the dialog. The source and destination lists share one.
void CMainDlg::LoadImageLists() {
  m_deviceImages.Create(IDB_DEVICES, kListImageSize, 0, CLR_DEFAULT);
  m_kindImages.Create(IDB_KINDS, kListImageSize, 0, CLR_DEFAULT);
  m_deviceList.SendMessage(CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_deviceImages.GetSafeHandle()));
  m_sourceList.SendMessage(CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_kindImages.GetSafeHandle()));
  m_destList.SendMessage(CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(m_kindImages.GetSafeHandle()));
}

void CMainDlg::OnSysCommand(UINT command, LPARAM param) {
  // Windows uses the low four bits of a system command itself, so they are masked off for the
  // comparison, and IDM_ABOUTBOX must have them clear. ID_HELP is compared whole.
  if ((command & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else if (command == ID_HELP) {
    OpenHelp();
  } else {
    CDialog::OnSysCommand(command, param);
  }
}

// Each branch makes its own CPaintDC or leaves painting to the base class. A paint device context
// validates the window, so a second one in the same WM_PAINT would have nothing left to draw.
void CMainDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    // Centres the icon, rounding up: a client width of 37 with an icon of 32 gives (37 - 32 + 1) /
    // 2 = 3.
    const int x = (client.Width() - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.Height() - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
    return;
  }
  if (!m_statusBar.m_hWnd) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CRect bar;
  m_statusBar.GetWindowRect(&bar);
  // The etched line belongs just above the status bar, so the bar's height is taken off before the
  // bottom edge is drawn.
  client.bottom -= bar.Height();
  dc.DrawEdge(&client, EDGE_ETCHED, BF_BOTTOM);
}

// Takes things down in order: the timer first so that no tick meets a half-closed dialog, then the
// fonts and the preview window, then the controller, and the base class last.
void CMainDlg::OnDestroy() {
  if (m_timerId) {
    KillTimer(m_timerId);
    m_timerId = 0;
  }
  if (m_timeFont) ::DeleteObject(reinterpret_cast<HGDIOBJ>(m_timeFont));
  if (m_boldFont) ::DeleteObject(reinterpret_cast<HGDIOBJ>(m_boldFont));
  m_timeFont = m_boldFont = nullptr;
  m_previewWnd.ShowVideo(false);
  m_previewWnd.DestroyWindow();
  // A minimised window has no position of its own to keep.
  if (!IsIconic()) {
    CRect place;
    GetWindowRect(&place);
    g_AppSettings.SetInt(SETTING_WINDOW_LEFT, place.left);
    g_AppSettings.SetInt(SETTING_WINDOW_TOP, place.top);
  }
  // The controller shuts down while the device list still holds its references, so the entries it
  // works with outlive the call. The list is emptied next, while this window can still receive the
  // delete notifications that release them.
  g_DeviceController.Shutdown();
  // The list's items hold references on the device entries.
  if (m_deviceList.m_hWnd) m_deviceList.ResetContent();
  CDialog::OnDestroy();
}

void CMainDlg::OnTimer(UINT_PTR id) {
  if (id == TIMER_PROGRESS) OnTimerTick();
}

void CMainDlg::OnMove(int x, int y) {
  CDialog::OnMove(x, y);
  CRect place;
  GetWindowRect(&place);
  // With Shift held, the preview window travels along by the same distance: a dialog going from
  // (100, 80) to (130, 70) shifts it by +30 and -10. The negative value is the key-down bit of
  // GetKeyState.
  if (::GetKeyState(VK_SHIFT) < 0 && m_previewWnd.m_hWnd) {
    CRect preview;
    m_previewWnd.GetWindowRect(&preview);
    preview.OffsetRect(place.left - m_lastLeft, place.top - m_lastTop);
    m_previewWnd.MoveWindow(&preview, TRUE);
  }
  // Updated on moves without Shift too, so pressing Shift in the middle of a drag carries the
  // preview on from there without a jump.
  m_lastLeft = place.left;
  m_lastTop = place.top;
}

// Puts a visible preview directly behind the dialog in the window order whenever the activation
// changes. SWP_NOACTIVATE keeps the preview from taking the focus in the process.
void CMainDlg::OnActivate(UINT state, CWnd* other, BOOL minimized) {
  CDialog::OnActivate(state, other, minimized);
  if (m_previewWnd.m_hWnd && m_previewWnd.IsWindowVisible())
    m_previewWnd.SetWindowPos(this, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CMainDlg::OnSize(UINT type, int cx, int cy) {
  CDialog::OnSize(type, cx, cy);
  // The status bar works out its own place at the bottom edge when it gets WM_SIZE, so the message
  // needs no sizes.
  if (m_statusBar.m_hWnd) m_statusBar.SendMessage(WM_SIZE, 0, 0);
}

HCURSOR CMainDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

// The framework's F1 help arrives here, so it opens the same help file as the button and the
// system menu, whatever the context.
void CMainDlg::WinHelp(DWORD_PTR, UINT) { OpenHelp(); }

void CMainDlg::OpenHelp() {
  char name[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileName(nullptr, name, MAX_PATH);
  std::string path;
  // The help file is looked for beside the program: C:\\Tools\\App.exe is cut to C:\\Tools and
  // gets the file name appended, which brings its own backslash. A length of MAX_PATH means the
  // name was truncated, and the path then stays empty.
  if (length > 0 && length < MAX_PATH) {
    path = name;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    const std::size_t cut = path.rfind('\\');
    path.resize(cut == std::string::npos ? 0 : cut);
    path += kHelpFileName;
  }
  // ShellExecute reports success with a value above 32; anything up to 32 is an error code.
  const auto result = reinterpret_cast<INT_PTR>(::ShellExecute(m_hWnd, "open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) AfxMessageBox(LoadStringText(IDS_HELP_FAILED).c_str(), MB_OK);
}

// ---- Selection ---------------------------------------------------------------------------------

bool CMainDlg::GetSelectedKind(CComboBoxEx& list, int* kind) {
  // Without a selection *kind is left untouched, so callers set it to -1 beforehand. A kind out of
  // range is still written, though the result is false.
  const int selected = list.GetCurSel();
  if (selected < 0) return false;
  *kind = static_cast<int>(list.GetItemData(selected));
  return *kind >= 0 && *kind < kMediaKindCount;
}

bool CMainDlg::GetSelectedKinds(int* source, int* destination) {
  *source = -1;
  *destination = -1;
  // The destination is read only when a source was found, so a missing source leaves both at -1.
  // Callers that ignore the result rely on these values.
  return GetSelectedKind(m_sourceList, source) && GetSelectedKind(m_destList, destination);
}

// There is one path per file kind, not one per direction: a DV file chosen as source is also the
// path offered for a DV destination. An empty result means no path is stored or the kind is not a
// file.
std::string CMainDlg::StoredPath(int kind) {
  if (!IsFileKind(kind)) return {};
  std::string path;
  if (!g_AppSettings.GetString(kind == KIND_MPEG_FILE ? SETTING_MPEG_FILE : SETTING_DV_FILE, &path)) return {};
  return path;
}

bool CMainDlg::FillDevices() {
  // The current device is remembered by its path, copied to a local string, so the selection can
  // be found again among the new entries even if they are different objects.
  std::string remembered;
  if (g_DeviceController.CurrentDevice) remembered = g_DeviceController.CurrentDevice->DevicePath.GetString();
  // Each deleted item releases its entry (OnDeleteDeviceItem).
  m_deviceList.ResetContent();
  // The item data 0 stands for no device: selecting it passes a null entry to SelectDevice, and
  // OnDeleteDeviceItem has nothing to release.
  InsertListItem(m_deviceList, 0, kNoSelection, kNoSelectionImage, 0);
  int chosen = -1;
  for (CDeviceEntry* entry : g_DeviceController.Devices) {
    const int at = InsertListItem(m_deviceList, m_deviceList.GetCount(), entry->Name, kDeviceImage,
                                  reinterpret_cast<LPARAM>(entry));
    // The reference is taken only for an item that really went in. A failed insertion brings no
    // delete notification, so a reference taken for it would never be given back.
    if (at < 0) continue;
    entry->AddRef();
    if (!remembered.empty() && remembered == entry->DevicePath.GetString()) chosen = at;
  }
  // If the remembered device is gone, the last item is chosen: with two devices the count is 3 and
  // index 2 is the second device; with none it is index 0, the no-selection item.
  m_deviceList.SetCurSel(chosen >= 0 ? chosen : m_deviceList.GetCount() - 1);
  const int selected = m_deviceList.GetCurSel();
  // Setting the selection from code sends no CBN_SELCHANGE, so the controller is told directly.
  if (selected >= 0) g_DeviceController.SelectDevice(reinterpret_cast<CDeviceEntry*>(m_deviceList.GetItemData(selected)));
  return m_deviceList.GetCount() > 0;
}

bool CMainDlg::FillSources() {
  std::vector<UINT> kinds;
  g_DeviceController.ListSources(kinds);
  FillKindList(m_sourceList, kinds, -1);
  if (m_sourceList.GetCount() <= 0) {
    m_sourceList.SetCurSel(0);
  } else {
    SelectStoredText(m_sourceList, SETTING_LAST_SOURCE);
  }
  // Called by hand because filling the list sends no change notification. It carries on to the
  // destinations and ends in Refresh, even when the list is empty.
  OnSourceChange();
  return m_sourceList.GetCount() > 0;
}

bool CMainDlg::FillDestinations() {
  int source = -1;
  int previous = -1;
  // The destination is read before FillKindList empties the list. Without a source `previous`
  // stays at -1, and the stored setting decides below.
  if (GetSelectedKind(m_sourceList, &source)) GetSelectedKind(m_destList, &previous);
  g_AppSettings.SetInt(SETTING_SOURCE_IS_DV, source == KIND_DV_CAMERA ? 1 : 0);
  std::vector<UINT> kinds;
  g_DeviceController.ListDestinations(source, kinds);
  const int noted = FillKindList(m_destList, kinds, previous);
  if (m_destList.GetCount() > 0) {
    // A destination already chosen survives a change of source if the new source offers it, else
    // the first item is taken. The stored text counts only when nothing was selected before, as on
    // the first fill.
    if (previous < 0) {
      SelectStoredText(m_destList, SETTING_LAST_DESTINATION);
    } else {
      m_destList.SetCurSel(noted >= 0 ? noted : 0);
    }
  }
  OnDestinationChange();
  return m_destList.GetCount() > 0;
}

void CMainDlg::OnDeviceChange() {
  const int selected = m_deviceList.GetCurSel();
  if (selected < 0) return;
  g_DeviceController.SelectDevice(reinterpret_cast<CDeviceEntry*>(m_deviceList.GetItemData(selected)));
}

void CMainDlg::OnSourceChange() {
  StoreSelectedText(m_sourceList, SETTING_LAST_SOURCE);
  FillDestinations();
}

void CMainDlg::OnDestinationChange() {
  StoreSelectedText(m_destList, SETTING_LAST_DESTINATION);
  Refresh();
}

void CMainDlg::OnDeleteDeviceItem(NMHDR* header, LRESULT* result) {
  auto* note = reinterpret_cast<NMCOMBOBOXEX*>(header);
  // The counterpart of AddRef in FillDevices, reached once for each item the list drops.
  if (auto* entry = reinterpret_cast<CDeviceEntry*>(note->ceItem.lParam)) entry->Release();
  *result = 0;
}

void CMainDlg::OnBrowseSource() {
  int kind = -1;
  if (!GetSelectedKind(m_sourceList, &kind) || !ChooseTargetFile(kind, true)) return;
  // Source and destination share the path of a kind, so a file picked here may later be the one
  // written to. Picking it to read is no consent to overwrite it, so the next start asks again.
  m_confirmOverwrite = 1;
  Refresh();
}

void CMainDlg::OnBrowseDestination() {
  int kind = -1;
  if (!GetSelectedKind(m_destList, &kind) || !ChooseTargetFile(kind, false)) return;
  // The save dialog has asked about overwriting this path already.
  m_confirmOverwrite = 0;
  // Read back from the settings, where ConfirmStart will look as well, so the two strings compare
  // equal as long as the path is not changed in between.
  m_confirmedPath = StoredPath(kind);
  Refresh();
}

void CMainDlg::OnFilters() {
  CGraphDlg graphs(&g_DeviceController, this);
  graphs.DoModal();
}

void CMainDlg::OnSettings() {
  SettingsSheetRequest request;
  request.Controller = &g_DeviceController;
  // Kinds that are not selected reach the sheet as -1.
  GetSelectedKinds(&request.SourceKind, &request.DestinationKind);
  request.CameraMode = [this] {
    CString mode;
    CString identity;
    DescribeDvCamera(&mode, &identity);
    return mode;
  };
  // The sheet edits a working copy; a changed copy has replaced the store on OK.
  if (RunSettingsSheet(this, &g_AppSettings, request)) Refresh();
}

void CMainDlg::OnPreview() { SetPreview(IsDlgButtonChecked(IDC_PREVIEW) == BST_CHECKED); }

void CMainDlg::SetPreview(bool on) {
  g_AppSettings.SetInt(SETTING_PREVIEW, on ? 1 : 0);
  m_previewWnd.ShowVideo(on);
  // A running job is not rebuilt, since that would interrupt the recording or playback; just the
  // window is shown or hidden, and the setting counts for the next job.
  if (!m_running) Refresh();
}

CGraphManager* CMainDlg::PreviewGraph() { return &g_DeviceController; }

// ---- Start and stop ----------------------------------------------------------------------------

bool CMainDlg::ConfirmStart(int, int destination) {
  if (IsFileKind(destination)) {
    const std::string path = StoredPath(destination);
    // Only the very path that the save dialog asked about counts as confirmed: another kind's
    // file, or a path changed since, is asked about again.
    const bool confirmed = !m_confirmOverwrite && path == m_confirmedPath;
    if (!confirmed && !path.empty() && ::PathFileExists(path.c_str()) &&
        AfxMessageBox(LoadStringText(IDS_OVERWRITE_FILE).c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
      return false;
  }
  if (destination == KIND_DV_CAMERA && g_DeviceController.ExtTransport &&
      AfxMessageBox(LoadStringText(IDS_OVERWRITE_TAPE).c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES)
    return false;
  return true;
}

// Brings the tape buttons and the encoding indicator into line with m_running. It has to run after
// Refresh, which may have cleared the flag when the graph did not start.
void CMainDlg::FollowJobState(int source, int destination) {
  const bool transport = g_DeviceController.ExtTransport.Get() != nullptr;
  const bool encoding = source == KIND_DV_FILE && destination == KIND_MPEG_FILE;
  if (transport && source == KIND_DV_CAMERA) m_transport.SetPlaying(m_running);
  if (transport && destination == KIND_DV_CAMERA) m_transport.SetRecording(m_running);
  if (!encoding) return;
  if (m_running) {
    m_encodingIndicator.StartBlink();
  } else {
    m_encodingIndicator.StopBlink();
    m_encodingIndicator.ShowWindow(SW_HIDE);
  }
}

void CMainDlg::OnOK() {
  // The flag is flipped first because it states what is wanted, and Refresh acts on it. On a start
  // that fails it goes false, true, and back to false in UpdateControls, so the button reads Start
  // again.
  m_running = !m_running;
  int source = -1;
  int destination = -1;
  GetSelectedKinds(&source, &destination);
  // A refused confirmation returns before Refresh, so the prepared job and any preview stay
  // untouched.
  if (m_running && !ConfirmStart(source, destination)) {
    m_running = false;
    return;
  }
  Refresh();
  FollowJobState(source, destination);
  // The save dialog's consent covers one start. Recording to the same file again finds it existing
  // and asks.
  m_confirmOverwrite = 1;
  m_confirmedPath.clear();
}

void CMainDlg::OnStopJob() {
  if (m_running) OnOK();
}

bool CMainDlg::Refresh() {
  CWaitCursor wait;
  // Repaints what is pending, such as the area a closed dialog uncovered, before the job is built,
  // which can take a while.
  UpdateWindow();
  // The job comes first because the displays below read the controller it changes, and
  // UpdateControls settles m_running from the resulting graph state.
  const bool result = BuildJob();
  UpdateDurationDisplay();
  UpdateSignalStatus();
  UpdateInfoPanel();
  UpdateControls();
  return result;
}

void CMainDlg::UpdateControls() {
  CDeviceController& controller = g_DeviceController;
  OAFilterState state = State_Stopped;
  const bool graphRunning = SUCCEEDED(controller.GetState(&state)) && state == State_Running;
  // The flag can be cleared here but not set: a graph that runs just for a preview does not count
  // as a job.
  m_running = m_running && graphRunning;
  int source = -1;
  int destination = -1;
  GetSelectedKinds(&source, &destination);

  CString line;
  const bool deviceGood = controller.DeviceStatusText(line);
  m_deviceLabel.SetTextColor(line, deviceGood ? ::GetSysColor(COLOR_BTNTEXT) : kBadColour);

  auto enable = [this](UINT id, bool on) {
    if (CWnd* control = GetDlgItem(static_cast<int>(id))) control->EnableWindow(on ? TRUE : FALSE);
  };
  enable(IDC_FILTERS, controller.Graph.Get() != nullptr);
  // The two together tell the kind of job: a tee alone is a live capture, a file source alone a
  // playback, and both at once a conversion.
  const bool liveSource = controller.Tee.Get() != nullptr;
  const bool fileSource = controller.FileSource.Get() != nullptr;
  if (m_running) {
    for (UINT id : {IDC_DEVICE_LIST, IDC_SOURCE_LIST, IDC_BROWSE_SOURCE, IDC_DESTINATION_LIST,
                    IDC_BROWSE_DESTINATION, IDC_SETTINGS, IDC_PREVIEW})
      enable(id, false);
    enable(IDOK, true);
  } else {
    // Item 0 is the no-selection entry, so a choice exists from the second item on.
    enable(IDC_DEVICE_LIST, m_deviceList.GetCount() > 1);
    enable(IDC_SOURCE_LIST, m_sourceList.GetCount() > 0);
    enable(IDC_BROWSE_SOURCE, IsFileKind(source));
    enable(IDC_DESTINATION_LIST, m_destList.GetCount() > 0);
    enable(IDC_BROWSE_DESTINATION, IsFileKind(destination));
    enable(IDC_SETTINGS, true);
    enable(IDC_PREVIEW, AllowsPreview(destination));
    // A file destination also needs its path; a source is needed all the same.
    bool canStart = liveSource || fileSource;
    if (IsFileKind(destination)) canStart = canStart && !StoredPath(destination).empty();
    enable(IDOK, canStart);
  }

  bool previewTicked;
  // PrepareJob builds a conversion's preview only while it runs, so a prepared one has no video
  // window to judge by and the box shows the stored wish. In the other cases it shows whether a
  // preview really exists.
  if (fileSource && liveSource) {
    previewTicked = g_AppSettings.GetIntOr(SETTING_PREVIEW, 0) != 0;
  } else {
    previewTicked = controller.VideoWindow.Get() != nullptr;
  }
  CheckDlgButton(IDC_PREVIEW, previewTicked ? BST_CHECKED : BST_UNCHECKED);
  // With playback on the computer stopped, the window is hidden even though the graph may keep its
  // video window.
  if (destination == KIND_PC_PREVIEW && !m_running) {
    m_previewWnd.ShowVideo(false);
  } else {
    m_previewWnd.ShowVideo(previewTicked && graphRunning);
  }

  if (m_deviceList.GetCount() <= 1) {
    SetStatusText(kStatusPaneJob, kNoDevices);
  } else {
    CString job;
    CDeviceController::DescribeJob(source, destination, job);
    SetStatusText(kStatusPaneJob, job);
  }
  const char* activity = "";
  if (graphRunning) {
    if (m_running) {
      if (fileSource && liveSource) {
        activity = "Converting...";
      } else if (liveSource) {
        activity = "Recording...";
      } else if (fileSource) {
        activity = "Playing...";
      }
    } else if (controller.VideoWindow) {
      activity = "Previewing...";
    }
  }
  SetStatusText(kStatusPaneActivity, activity);
  SetDlgItemText(IDOK, m_running ? "Stop" : "Start");
  // Run once directly, so the display does not wait for the next timer tick.
  OnTimerTick();

  const bool transport = controller.ExtTransport.Get() != nullptr;
  // One panel serves both ends: it moves to the anchor beside the list that names the camera, and
  // SetDirectCamera tells it which side that is. The source is tested first.
  if (transport && m_transport.m_hWnd) {
    UINT anchor = 0;
    if (source == KIND_DV_CAMERA) {
      m_transport.SetDirectCamera(true);
      anchor = IDC_SOURCE_ANCHOR;
    } else if (destination == KIND_DV_CAMERA) {
      m_transport.SetDirectCamera(false);
      anchor = IDC_DESTINATION_ANCHOR;
    }
    if (CWnd* place = anchor ? GetDlgItem(static_cast<int>(anchor)) : nullptr) {
      CRect at;
      place->GetWindowRect(&at);
      ScreenToClient(&at);
      m_transport.SetWindowPos(nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  // The panel needs both a transport and a DV camera on one side; losing either hides it.
  if (m_transport.m_hWnd)
    m_transport.ShowWindow(transport && (source == KIND_DV_CAMERA || destination == KIND_DV_CAMERA) ? SW_SHOW : SW_HIDE);

  // A file source always shows the progress bar, a capture only with a duration limit, since
  // otherwise it has no known end. Other combinations keep the last heading and bar.
  if (IsFileKind(source)) {
    SetDlgItemText(IDC_STEP3_HEADING, IsFileKind(destination) ? "Step 3: Convert" : "Step 3: Playback");
    m_progress.ShowWindow(SW_SHOW);
  } else if (IsLiveKind(source) && IsFileKind(destination)) {
    SetDlgItemText(IDC_STEP3_HEADING, "Step 3: Capture");
    m_progress.ShowWindow(g_AppSettings.GetIntOr(SETTING_DURATION_LIMIT, 0) != 0 ? SW_SHOW : SW_HIDE);
  }
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}
