// Resource ids of the filter library (filters/fenmoraif.resources).
#pragma once
#include "platform/ui/commctrl.h"
#include "platform/win32/win_types.h"

namespace fenmoraif {

// Strings.
enum : UINT {
  IDS_PAGE_TITLE = 18,
  IDS_ERROR_CAPTION = 128,
  IDS_SET_PARAMS_FAILED = 130,      // "%08X": the HRESULT
  IDS_CAPTURE_STOPPED_DISK = 131,   // the disk filled up, or a FAT32 file reached 4 GB
  IDS_CAPTURE_STOPPED_WRITE = 132,  // any other failed write of the capture file
};

// The encoder page's dialog, its controls and the list's images.
enum : int {
  IDD_ENCODER_PAGE = 100,
  IDB_PROPERTY_IMAGES = 103,
  IDC_PROPERTY_LIST = 201,
  IDC_RESTORE_DEFAULTS = 202,
  IDC_VALUE_COMBO = 203,
  IDC_VALUE_EDIT = 204,
  IDC_VALUE_LABEL = 205,
  IDC_VALUE_SPIN = 206,
};

}  // namespace fenmoraif
