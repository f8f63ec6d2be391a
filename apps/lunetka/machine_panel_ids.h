// Identifiers of the machine panel's template and controls.
#pragma once

#define IDD_MACHINE_PANEL 4000
#define IDC_BOX_STATE 4001
#define IDC_PLUG_IN 4002
#define IDC_UNPLUG 4003
#define IDC_COMPOSITE_SIGNAL 4004
#define IDC_SVIDEO_SIGNAL 4005
#define IDC_LOCK_STATE 4006
#define IDC_CAMERA 4007
#define IDC_TAPE 4008
#define IDC_COMPOSITE_PICTURE 4009
#define IDC_SVIDEO_PICTURE 4010
