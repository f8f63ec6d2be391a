// The settings sheet: source, capture and duration settings edited on a working copy of the
// settings store, which replaces the store only on OK and only when something changed. Most
// controls are bound to one setting each (DDX_Setting), so lists, ranges and enabling follow
// the profile, the other settings and the device while the user edits. GUI thread only.
#pragma once
#include <functional>

#include "platform/ui/afxdlgs.h"
#include "workbench/custom_controls.h"
#include "workbench/settings.h"

class CDeviceController;

// Templates and captions of the sheet and its pages.
constexpr UINT IDD_SETTINGS_MPEG = 104;
constexpr UINT IDD_SETTINGS_DURATION = 106;
constexpr UINT IDD_SETTINGS_SOURCE = 107;
constexpr UINT IDD_SETTINGS_CAPTURE = 142;
constexpr UINT IDD_SETTINGS_DV = 143;
constexpr UINT IDS_SETTINGS_CAPTURE = 103;
constexpr UINT IDS_SETTINGS_MPEG = 256;
constexpr UINT IDS_SETTINGS_SOURCE = 257;
constexpr UINT IDS_SETTINGS = 258;
constexpr UINT IDS_SETTINGS_DURATION = 259;

// What the main dialog hands the sheet.
struct SettingsSheetRequest {
  CDeviceController* Controller = nullptr;
  // MediaKind of the selected source and destination; -1 when none.
  int SourceKind = -1;
  int DestinationKind = -1;
  // The DV camera's signal-mode text, as the main dialog describes the camera; null: the
  // Source page shows "Not available".
  std::function<CString()> CameraMode;
};

// The main dialog's Settings… button: runs the modal sheet over a working copy of `store`.
// True when OK replaced the store with a changed copy (the caller then refreshes itself).
bool RunSettingsSheet(CWnd* parent, CAppSettings* store, const SettingsSheetRequest& request);

class CSettingsDlg : public CPropertySheet {
  DECLARE_DYNAMIC(CSettingsDlg)
 public:
  CSettingsDlg(UINT captionId, CWnd* parent);

 protected:
  // Keeps the active page's index as the start page, to be asked for after the modal run.
  void OnDestroy();
  DECLARE_MESSAGE_MAP()
};

// Source: analog and DV standards, the detected signal, Source is VCR.
class CSourceSettingsPg : public CPropertyPage {
 public:
  CSourceSettingsPg(CDeviceController* controller, CAppSettings* store);

  std::function<CString()> CameraMode;

 protected:
  void DoDataExchange(CDataExchange* dx) override;

 private:
  void ShowDetection();
  CDeviceController* controller_;
  CAppSettings* store_;
};

// MPEG child of the Capture page: the profile and its encoder values.
class CMpegSettingsPg : public CPropertyPage {
 public:
  CMpegSettingsPg(CDeviceController* controller, CAppSettings* store);

  // Saves every bound value (the profile last), then reloads them all; false when a binding
  // failed (its message has been shown).
  bool SaveAll();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnListChange();
  void OnRestoreDefaults();
  DECLARE_MESSAGE_MAP()

 private:
  bool Exchange(bool save);
  CDeviceController* controller_;
  CAppSettings* store_;
};

// DV child of the Capture page: the DV file type.
class CDVSettingsPg : public CPropertyPage {
  DECLARE_DYNAMIC(CDVSettingsPg)
 public:
  CDVSettingsPg(CDeviceController* controller, CAppSettings* store);

  CComboBox m_profile;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnProfileChange();
  void OnRestoreDefaults();
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void StoreSelection();
  CDeviceController* controller_;
  CAppSettings* store_;
};

// Capture: the file type, with the MPEG or the DV child below it.
class CCaptureSettingsPg : public CPropertyPage {
  DECLARE_DYNAMIC(CCaptureSettingsPg)
 public:
  CCaptureSettingsPg(CDeviceController* controller, CAppSettings* store);

  CComboBox m_fileType;
  CMpegSettingsPg m_mpeg;
  CDVSettingsPg m_dv;
  // Opens on "MPEG File" when set, else on "DV File".
  int m_isMpeg = 1;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL OnApply() override;
  void OnFileTypeChange();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowChild(bool mpeg);
  CDeviceController* controller_;
  CAppSettings* store_;
};

// Duration: the capture time limit, status polling (hidden) and the renderer choice.
class CDurationSettingsPg : public CPropertyPage {
 public:
  CDurationSettingsPg(CDeviceController* controller, CAppSettings* store);

  CEditEx m_duration;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnDurationLimit();
  void OnPollDv();
  DECLARE_MESSAGE_MAP()

 private:
  CDeviceController* controller_;
  CAppSettings* store_;
};
