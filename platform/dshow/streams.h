// The base classes of filters, in one include.
#pragma once
#include "platform/dshow/allocator.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/control.h"
#include "platform/dshow/ctlutil.h"
#include "platform/dshow/dllsetup.h"
#include "platform/dshow/evcode.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/strmif.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/vfwmsgs.h"
#include "platform/dshow/wxutil.h"
