// A job: what the program is asked to do with the open device at a given moment, a source
// sent to a destination, with or without a preview, prepared only or running. The main dialog
// fills one on its stack and hands it to CDeviceController::PrepareJob.
#pragma once
#include <cstddef>

#include "common/avbox.h"
#include "platform/base/types.h"

// The record never leaves the program, so it keeps natural alignment: the embedded
// EncoderConfig is passed by address to IAvBoxDevice::SetEncoderConfig, which a packed
// (misaligned) member would not allow.
struct JobRequest {
  int Source = -1;                        // MediaKind, -1 none
  const char* SourcePath = nullptr;       // borrowed: MPEG File or DV File source
  int Destination = -1;                   // MediaKind, -1 none
  const char* DestinationPath = nullptr;  // borrowed: MPEG File or DV File destination
  bool Running = false;                   // record, convert or play; else prepare only
  bool Preview = false;                   // preview wanted; PrepareJob may clear it
  bool UseVmr9 = false;
  bool DvType2 = false;                   // DV files as type-2 DV AVI
  DWORD Standard = 0;                     // AnalogVideoStandard bit
  bool SourceIsVcr = false;               // sent as horizontal-locking mode
  EncoderConfig Encoder{};                // MPEG File destination with IAvBoxDevice only
};

static_assert(offsetof(JobRequest, Source) == 0);
static_assert(offsetof(JobRequest, SourcePath) % alignof(const char*) == 0);
static_assert(offsetof(JobRequest, Running) == offsetof(JobRequest, DestinationPath) + sizeof(const char*));
static_assert(offsetof(JobRequest, Standard) % alignof(DWORD) == 0);
static_assert(offsetof(JobRequest, Encoder) % alignof(EncoderConfig) == 0);
static_assert(offsetof(JobRequest, Encoder) > offsetof(JobRequest, SourceIsVcr));

// What the job's preview build reports to the callback when no preview can be shown.
inline constexpr LONG EC_PREVIEW_FAILED = 21;
// Status bar and message texts of a job.
inline constexpr UINT IDS_NO_MPEG_DECODER = 512;
