/*
 * Runs the settings property sheet on a working copy of the store and copies it back only when the
 * user presses OK and something differs. The Source, Capture and Duration pages share that copy,
 * so a value stored by one page already counts in the ranges the others ask for. Most controls go
 * through DDX_Setting, which both fills and saves them; the duration, the file type and the DV
 * type are handled by hand. The Capture page hosts two child pages of its own and must save the
 * MPEG one itself. Where settings depend on each other, the order of saving matters.
 */
#include "workbench/settings_sheet.h"

#include <cstdio>
#include <string>
#include <vector>

#include "workbench/capture_profiles.h"
#include "workbench/device_controller.h"

namespace {

// Source page.
constexpr int IDC_ANALOG_STANDARD = 1013;
constexpr int IDC_DV_STANDARD = 1014;
constexpr int IDC_DETECTED_STANDARD = 1029;
constexpr int IDC_DETECTED_MODE = 1030;
constexpr int IDC_SOURCE_IS_VCR = 1035;
// Capture page and its children.
constexpr int IDC_FILE_TYPE = 1045;
constexpr int IDC_PROFILE = 1013;
constexpr int IDC_COMPRESSION = 1009;
constexpr int IDC_RESOLUTION = 1010;
constexpr int IDC_BITRATE = 1011;
constexpr int IDC_PEAK_BITRATE = 1012;
constexpr int IDC_AUDIO_BITRATE = 1015;
constexpr int IDC_BITRATE_CONTROL = 1016;
constexpr int IDC_AUDIO_FORMAT = 1018;
constexpr int IDC_SAMPLING_RATE = 1019;
constexpr int IDC_RESTORE_DEFAULTS = 3;
// Several ids repeat across pages, 1013 three times. That works because each is looked up only
// within its own page's window, so a control must not be moved to another page without checking
// for a clash.
constexpr int IDC_DV_PROFILE = 1013;
// Duration page.
constexpr int IDC_DURATION = 1026;
constexpr int IDC_TAPE_INTERVAL = 1027;
constexpr int IDC_POLL_ANALOG = 1036;
constexpr int IDC_STATUS_GROUP = 1037;
constexpr int IDC_POLL_DV = 1038;
constexpr int IDC_USE_VMR9 = 1039;
constexpr int IDC_DURATION_LIMIT = 1040;
constexpr int IDC_RENDERING_GROUP = 1054;

// The file types, as the sorted list orders them.
constexpr int kFileTypeDv = 0;
constexpr int kFileTypeMpeg = 1;
// The children's place in the Capture page's client area, pixels.
constexpr int kChildTop = 35;

constexpr int kKindDvCamera = 2;
constexpr int kKindMpegFile = 3;
constexpr int kKindDvFile = 4;
// These two match the entries of the DV standard list in the settings ranges, and DirectShow's bit
// values for the same standards.
constexpr LONG kNtscM = 1;
constexpr LONG kPalB = 16;

// The title of the page active when the sheet last closed during this run.
CString g_lastPage;

// One exchange outside UpdateData; false when a binding failed (its message has been shown).
template <class Bindings>
bool Exchange(CWnd* dialog, bool save, Bindings bindings) {
  // Unlike UpdateData, this runs only the bindings passed in, so the page's other controls are
  // neither checked nor stored.
  CDataExchange dx(dialog, save);
  try {
    // The first failure ends the exchange by an exception. Bindings that ran before it have
    // already written to the store and are not undone.
    bindings(&dx);
  } catch (const CUserException&) {
    return false;
  }
  return true;
}

// Moves a control to the top-left corner of another, size kept.
void MoveOnto(CWnd* dialog, int id, int placeId) {
  CWnd* control = dialog->GetDlgItem(id);
  CWnd* place = dialog->GetDlgItem(placeId);
  if (!control || !place) return;
  RECT r{};
  place->GetWindowRect(&r);
  // GetWindowRect gives screen coordinates, while a child window is placed in its parent's client
  // coordinates.
  dialog->ScreenToClient(&r);
  control->SetWindowPos(nullptr, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

std::string Caption(UINT id) {
  CString text;
  text.LoadString(id);
  return text.GetString();
}

}  // namespace

// ---- Sheet --------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CSettingsDlg, CPropertySheet)

BEGIN_MESSAGE_MAP(CSettingsDlg, CPropertySheet)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CSettingsDlg::CSettingsDlg(UINT captionId, CWnd* parent) : CPropertySheet(captionId, parent) {}

// The active page can only be asked for while the sheet's window exists, so it is kept in
// nStartPage, where RunSettingsSheet reads it after DoModal returns.
void CSettingsDlg::OnDestroy() {
  const int active = GetActiveIndex();
  if (active >= 0) m_psh.nStartPage = static_cast<UINT>(active);
  CPropertySheet::OnDestroy();
}

// Returns true only when the caller's store was changed; Cancel and an OK without changes both
// give false.
bool RunSettingsSheet(CWnd* parent, CAppSettings* store, const SettingsSheetRequest& request) {
  CAppSettings working(*store);
  CDeviceController* controller = request.Controller;

  CSettingsDlg sheet(IDS_SETTINGS, parent);
  sheet.m_psh.dwFlags &= ~PSH_HASHELP;
  // With no Apply button, the pages are applied when the user presses OK.
  sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;

  // The pages live on this stack frame and hold a pointer to the working copy, so both must last
  // until DoModal has returned.
  CSourceSettingsPg source(controller, &working);
  CCaptureSettingsPg capture(controller, &working);
  CDurationSettingsPg duration(controller, &working);
  source.CameraMode = request.CameraMode;
  struct Shown {
    CPropertyPage* page;
    UINT caption;
  };
  std::vector<Shown> pages;
  if (request.SourceKind >= 0 && request.SourceKind <= kKindDvCamera)
    pages.push_back({&source, IDS_SETTINGS_SOURCE});
  // The Capture page needs a controller with a box device. A destination other than the two file
  // kinds leaves the page's own initial file type in force.
  if (controller && controller->AvBoxDevice) {
    if (request.DestinationKind == kKindDvFile) capture.m_isMpeg = 0;
    else if (request.DestinationKind == kKindMpegFile) capture.m_isMpeg = 1;
    pages.push_back({&capture, IDS_SETTINGS_CAPTURE});
  }
  // The duration is read back from this control after OK. A page the user never opens gets no
  // OnInitDialog, so without this the stored duration would not be in the control.
  duration.m_duration.SetTotalSeconds(working.GetIntOr(SETTING_DURATION_SECONDS, 0));
  pages.push_back({&duration, IDS_SETTINGS_DURATION});

  for (std::size_t i = 0; i < pages.size(); ++i) {
    pages[i].page->m_psp.dwFlags &= ~PSP_HASHELP;
    sheet.AddPage(pages[i].page);
    // Matched by title, not index, because the set of pages varies: Duration is page 2 when all
    // three are present but page 0 when it stands alone.
    if (!g_lastPage.IsEmpty() && Caption(pages[i].caption) == g_lastPage.GetString())
      sheet.m_psh.nStartPage = static_cast<UINT>(i);
  }

  const INT_PTR result = sheet.DoModal();
  const UINT last = sheet.m_psh.nStartPage;
  // Done before the result is tested, so the page is remembered after Cancel too.
  if (last < pages.size()) g_lastPage = Caption(pages[last].caption).c_str();
  if (result != IDOK) return false;

  // The Duration page's data exchange only attaches this control, so its value is stored here,
  // before the comparison below.
  working.SetInt(SETTING_DURATION_SECONDS, duration.m_duration.GetTotalSeconds());
  if (working.Equals(*store)) return false;
  store->Copy(working);
  return true;
}

// ---- Source page --------------------------------------------------------------------------------

CSourceSettingsPg::CSourceSettingsPg(CDeviceController* controller, CAppSettings* store)
    : CPropertyPage(IDD_SETTINGS_SOURCE, IDS_SETTINGS_SOURCE), controller_(controller), store_(store) {}

void CSourceSettingsPg::ShowDetection() {
  const char* detected = "No video decoder access";
  // Declared at this level because detected may point into it until the text is set. Eight hex
  // digits and the terminator fit.
  char code[16];
  if (controller_ && controller_->Decoder) {
    LONG locked = 0;
    const HRESULT hr = controller_->Decoder->get_HorizontalLocked(&locked);
    controller_->SetLastResult(hr);
    LONG standard = 0;
    // A failed query and a missing lock read the same to the user. The standard is asked for only
    // once the signal is locked.
    if (FAILED(hr) || !locked) {
      detected = "Input signal is not detected";
    } else if (FAILED(controller_->DetectStandard(&standard))) {
      detected = "Standard is not detected";
    } else if (standard == kPalB) {
      detected = "PAL";
    } else if (standard == kNtscM) {
      detected = "NTSC";
    } else {
      // Any other standard is shown as its code in hex: 32 reads "00000020".
      std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(standard));
      detected = code;
    }
  }
  SetDlgItemText(IDC_DETECTED_STANDARD, detected);
  const CString mode = CameraMode ? CameraMode() : CString("Not available");
  SetDlgItemText(IDC_DETECTED_MODE, mode);
}

void CSourceSettingsPg::DoDataExchange(CDataExchange* dx) {
  // Detection questions the hardware and only fills read-only texts, so it is skipped when saving.
  if (!dx->m_bSaveAndValidate) ShowDetection();
  DDX_Setting(dx, IDC_ANALOG_STANDARD, store_, SETTING_ANALOG_STANDARD);
  DDX_Setting(dx, IDC_DV_STANDARD, store_, SETTING_DV_STANDARD);
  DDX_Setting(dx, IDC_SOURCE_IS_VCR, store_, SETTING_SOURCE_IS_VCR);
}

// ---- Capture page -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CCaptureSettingsPg, CPropertyPage)

BEGIN_MESSAGE_MAP(CCaptureSettingsPg, CPropertyPage)
  ON_CBN_SELCHANGE(IDC_FILE_TYPE, &CCaptureSettingsPg::OnFileTypeChange)
END_MESSAGE_MAP()

CCaptureSettingsPg::CCaptureSettingsPg(CDeviceController* controller, CAppSettings* store)
    : CPropertyPage(IDD_SETTINGS_CAPTURE, IDS_SETTINGS_CAPTURE),
      m_mpeg(controller, store),
      m_dv(controller, store),
      controller_(controller),
      store_(store) {}

// Only attaches the list; no setting moves here. The child pages do their own exchange.
void CCaptureSettingsPg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_FILE_TYPE, m_fileType);
}

BOOL CCaptureSettingsPg::OnInitDialog() {
  // Must come first: it runs DoDataExchange, which attaches m_fileType, and the list needs its
  // window before items can be added.
  CPropertyPage::OnInitDialog();
  m_fileType.AddString("MPEG File");
  m_fileType.AddString("DV File");
  for (CPropertyPage* child : {static_cast<CPropertyPage*>(&m_mpeg), static_cast<CPropertyPage*>(&m_dv)}) {
    // The children are plain child windows of this page, not pages of the sheet, so the sheet does
    // not apply them; see OnApply.
    child->Create(child == &m_mpeg ? IDD_SETTINGS_MPEG : IDD_SETTINGS_DV, this);
    child->SetWindowPos(nullptr, 0, kChildTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    child->ShowWindow(SW_HIDE);
  }
  ShowChild(m_isMpeg != 0);
  m_fileType.SetCurSel(m_isMpeg ? kFileTypeMpeg : kFileTypeDv);
  return TRUE;
}

void CCaptureSettingsPg::ShowChild(bool mpeg) {
  m_mpeg.ShowWindow(mpeg ? SW_SHOW : SW_HIDE);
  m_dv.ShowWindow(mpeg ? SW_HIDE : SW_SHOW);
}

// No selection (-1) counts as MPEG, since only index 0 means DV.
void CCaptureSettingsPg::OnFileTypeChange() { ShowChild(m_fileType.GetCurSel() != kFileTypeDv); }

// Saves the MPEG child even while it is hidden behind the DV one. FALSE keeps the sheet open so
// that the user can correct the value. The DV child needs no call here, because it stores its
// choice on change and on destruction.
BOOL CCaptureSettingsPg::OnApply() {
  if (m_mpeg.m_hWnd && !m_mpeg.SaveAll()) return FALSE;
  return CPropertyPage::OnApply();
}

// ---- MPEG child ---------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CMpegSettingsPg, CPropertyPage)
  ON_CBN_SELCHANGE(IDC_PROFILE, &CMpegSettingsPg::OnListChange)
  ON_CBN_SELCHANGE(IDC_COMPRESSION, &CMpegSettingsPg::OnListChange)
  ON_CBN_SELCHANGE(IDC_BITRATE_CONTROL, &CMpegSettingsPg::OnListChange)
  ON_CBN_SELCHANGE(IDC_AUDIO_FORMAT, &CMpegSettingsPg::OnListChange)
  ON_CBN_SELCHANGE(IDC_SAMPLING_RATE, &CMpegSettingsPg::OnListChange)
  ON_CBN_SELCHANGE(IDC_AUDIO_BITRATE, &CMpegSettingsPg::OnListChange)
  ON_BN_CLICKED(IDC_RESTORE_DEFAULTS, &CMpegSettingsPg::OnRestoreDefaults)
END_MESSAGE_MAP()

CMpegSettingsPg::CMpegSettingsPg(CDeviceController* controller, CAppSettings* store)
    : CPropertyPage(IDD_SETTINGS_MPEG, IDS_SETTINGS_MPEG), controller_(controller), store_(store) {}

void CMpegSettingsPg::DoDataExchange(CDataExchange* dx) {
  CWaitCursor wait;
  if (!dx->m_bSaveAndValidate) {
    DDX_Setting(dx, IDC_PROFILE, store_, SETTING_PROFILE);
    DDX_Setting(dx, IDC_COMPRESSION, store_, SETTING_COMPRESSION);
    DDX_Setting(dx, IDC_RESOLUTION, store_, SETTING_RESOLUTION_INDEX);
    DDX_Setting(dx, IDC_BITRATE_CONTROL, store_, SETTING_BITRATE_CONTROL);
    DDX_Setting(dx, IDC_PEAK_BITRATE, store_, SETTING_PEAK_BITRATE);
    DDX_Setting(dx, IDC_BITRATE, store_, SETTING_BITRATE);
    DDX_Setting(dx, IDC_AUDIO_FORMAT, store_, SETTING_AUDIO_FORMAT);
    DDX_Setting(dx, IDC_SAMPLING_RATE, store_, SETTING_SAMPLING_RATE);
    DDX_Setting(dx, IDC_AUDIO_BITRATE, store_, SETTING_AUDIO_BITRATE);
    return;
  }
  // Each value is checked against those saved before it: the audio first (the bit-rate
  // ceilings depend on it), the peak before the bit rate it bounds, the profile last, so that
  // the values on screen go to the profile they were shown for.
  DDX_Setting(dx, IDC_AUDIO_BITRATE, store_, SETTING_AUDIO_BITRATE);
  // The audio bit rate was checked just above against the sampling rate and format it was shown
  // with; storing these first could make the value on screen invalid.
  DDX_Setting(dx, IDC_SAMPLING_RATE, store_, SETTING_SAMPLING_RATE);
  DDX_Setting(dx, IDC_AUDIO_FORMAT, store_, SETTING_AUDIO_FORMAT);
  // In variable mode, raising the peak from 6000 to 8000 and the bit rate from 5000 to 7000 works
  // only in this order, since 7000 would exceed the old peak. In constant mode the peak is fixed
  // and DDX_Setting skips it.
  DDX_Setting(dx, IDC_PEAK_BITRATE, store_, SETTING_PEAK_BITRATE);
  DDX_Setting(dx, IDC_BITRATE, store_, SETTING_BITRATE);
  // Saved after both rates, so they are judged by the mode that decided which of them could be
  // edited.
  DDX_Setting(dx, IDC_BITRATE_CONTROL, store_, SETTING_BITRATE_CONTROL);
  DDX_Setting(dx, IDC_RESOLUTION, store_, SETTING_RESOLUTION_INDEX);
  DDX_Setting(dx, IDC_COMPRESSION, store_, SETTING_COMPRESSION);
  DDX_Setting(dx, IDC_PROFILE, store_, SETTING_PROFILE);
}

bool CMpegSettingsPg::SaveAll() {
  const bool saved = UpdateData(TRUE) != FALSE;
  // Runs after a failure as well: refused input gives way to the stored value, and lists that
  // depend on a changed setting are rebuilt. The result is taken beforehand so that this call
  // cannot hide it.
  UpdateData(FALSE);
  return saved;
}

// Any list can alter the others' ranges, so the whole page is saved and refilled. Refilling does
// not come back here, as setting a selection from code sends no CBN_SELCHANGE.
void CMpegSettingsPg::OnListChange() { SaveAll(); }

// The profile is not among the removed settings and stays as stored.
void CMpegSettingsPg::OnRestoreDefaults() {
  for (UINT id : {SETTING_COMPRESSION, SETTING_RESOLUTION_INDEX, SETTING_BITRATE_CONTROL,
                  SETTING_BITRATE, SETTING_PEAK_BITRATE, SETTING_AUDIO_FORMAT,
                  SETTING_SAMPLING_RATE, SETTING_AUDIO_BITRATE})
    store_->RemoveSetting(id);
  // Refills without saving first; a save would write the old values on screen straight back.
  UpdateData(FALSE);
}

// ---- DV child -----------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CDVSettingsPg, CPropertyPage)

BEGIN_MESSAGE_MAP(CDVSettingsPg, CPropertyPage)
  ON_CBN_SELCHANGE(IDC_DV_PROFILE, &CDVSettingsPg::OnProfileChange)
  ON_BN_CLICKED(IDC_RESTORE_DEFAULTS, &CDVSettingsPg::OnRestoreDefaults)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CDVSettingsPg::CDVSettingsPg(CDeviceController* controller, CAppSettings* store)
    : CPropertyPage(IDD_SETTINGS_DV), controller_(controller), store_(store) {}

void CDVSettingsPg::DoDataExchange(CDataExchange* dx) { DDX_Control(dx, IDC_DV_PROFILE, m_profile); }

BOOL CDVSettingsPg::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  // The item's index is the stored value, 0 for Type-1 and 1 for Type-2, so the order must not
  // change.
  m_profile.AddString("DV Type-1");
  m_profile.AddString("DV Type-2");
  m_profile.SetCurSel(store_->GetIntOr(SETTING_DV_TYPE2, 1));
  return TRUE;
}

void CDVSettingsPg::StoreSelection() {
  // A stored type outside the list leaves no selection: it stays as it is.
  const int selected = m_profile.GetCurSel();
  if (selected >= 0) store_->SetInt(SETTING_DV_TYPE2, selected);
}

void CDVSettingsPg::OnProfileChange() { StoreSelection(); }

void CDVSettingsPg::OnRestoreDefaults() {
  m_profile.SetCurSel(1);
  // Stored explicitly, because SetCurSel does not trigger OnProfileChange.
  store_->SetInt(SETTING_DV_TYPE2, 1);
}

void CDVSettingsPg::OnDestroy() {
  // Must precede the base call, while the list still exists; m_hWnd is null if it was never
  // attached. After Cancel this writes only to the working copy, which is then dropped.
  if (m_profile.m_hWnd) StoreSelection();
  CPropertyPage::OnDestroy();
}

// ---- Duration page ------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDurationSettingsPg, CPropertyPage)
  ON_BN_CLICKED(IDC_DURATION_LIMIT, &CDurationSettingsPg::OnDurationLimit)
  ON_BN_CLICKED(IDC_POLL_DV, &CDurationSettingsPg::OnPollDv)
END_MESSAGE_MAP()

CDurationSettingsPg::CDurationSettingsPg(CDeviceController* controller, CAppSettings* store)
    : CPropertyPage(IDD_SETTINGS_DURATION, IDS_SETTINGS_DURATION), controller_(controller), store_(store) {}

// The duration is only attached here; its value travels through OnInitDialog, OnDurationLimit and
// RunSettingsSheet.
void CDurationSettingsPg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_DURATION, m_duration);
  DDX_Setting(dx, IDC_DURATION_LIMIT, store_, SETTING_DURATION_LIMIT);
  DDX_Setting(dx, IDC_POLL_ANALOG, store_, SETTING_POLL_ANALOG);
  DDX_Setting(dx, IDC_POLL_DV, store_, SETTING_POLL_DV);
  DDX_Setting(dx, IDC_TAPE_INTERVAL, store_, SETTING_TAPE_POLL_INTERVAL);
  DDX_Setting(dx, IDC_USE_VMR9, store_, SETTING_USE_VMR9);
}

BOOL CDurationSettingsPg::OnInitDialog() {
  // Attaches m_duration and sets the check boxes, both of which the lines below rely on.
  CPropertyPage::OnInitDialog();
  m_duration.SetTotalSeconds(store_->GetIntOr(SETTING_DURATION_SECONDS, 0));
  m_duration.UpdateText();
  m_duration.EnableWindow(IsDlgButtonChecked(IDC_DURATION_LIMIT) == BST_CHECKED);
  // The status group stays hidden: the rendering choice takes its place.
  MoveOnto(this, IDC_RENDERING_GROUP, IDC_STATUS_GROUP);
  MoveOnto(this, IDC_USE_VMR9, IDC_POLL_ANALOG);
  return TRUE;
}

void CDurationSettingsPg::OnDurationLimit() {
  // The limit goes in first because the range allowed for the duration depends on it.
  if (!Exchange(this, true, [&](CDataExchange* dx) {
        DDX_Setting(dx, IDC_DURATION_LIMIT, store_, SETTING_DURATION_LIMIT);
      }))
    return;
  // Without a limit the store takes only the longest duration; the edit keeps what it shows.
  store_->SetInt(SETTING_DURATION_SECONDS, m_duration.GetTotalSeconds());
  m_duration.EnableWindow(IsDlgButtonChecked(IDC_DURATION_LIMIT) == BST_CHECKED);
}

void CDurationSettingsPg::OnPollDv() {
  if (!Exchange(this, true, [&](CDataExchange* dx) {
        // The interval is saved while the store still holds the old polling state, the one it was
        // shown for. When polling is switched off, an interval such as 800 is thus still accepted;
        // afterwards only 5000 would be.
        DDX_Setting(dx, IDC_TAPE_INTERVAL, store_, SETTING_TAPE_POLL_INTERVAL);
        DDX_Setting(dx, IDC_POLL_DV, store_, SETTING_POLL_DV);
      }))
    return;
  // Refreshes the interval alone, so that it is enabled or disabled to suit the new state. A full
  // refill would also reset the other check boxes to their stored state and lose clicks not yet
  // saved.
  Exchange(this, false, [&](CDataExchange* dx) {
    DDX_Setting(dx, IDC_TAPE_INTERVAL, store_, SETTING_TAPE_POLL_INTERVAL);
  });
}
