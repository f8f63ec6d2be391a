// The device record of the driver (the stream class device extension) and the per-stream
// extension. One AdapterContext owns every piece of state of one box; its fields are grouped by
// the job that owns them, in the order below.
#pragma once
#include "driver/encoder_params.h"
#include "driver/srbqueue.h"
#include "driver/audio.h"
#include "driver/video_sources.h"
#include "platform/kernel/wdm.h"
#include "platform/ks/strmini.h"
#include "platform/usb/usb.h"

// Pool tag of every allocation of the driver: the four bytes W, d, m, blank.
constexpr ULONG kDriverPoolTag = POOL_TAG("Wdm ");

constexpr ULONG kStreamCount = 5;
enum StreamNumber : ULONG {
  StreamMpegCapture = 0,
  StreamAnalogIn = 1,
  StreamMpegRender = 2,
  StreamDvCapture = 3,
  StreamDvRender = 4,
};

// Pipe slots: indices into InterfaceInfo's pipes, by role.
enum PipeRole : ULONG {
  PipeCommandOut = 0,
  PipeDataOut = 1,
  PipeDataIn = 2,
  PipeMessageIn = 3,
};
constexpr ULONG kPipeSlots = 4;

// Thread slots, in record order.
enum DriverThread : ULONG {
  ThreadCaptureRead = 0,
  ThreadPlaybackWrite = 1,
  ThreadBringUp = 2,
  ThreadDvNotify = 3,
  ThreadTranscode = 4,
};
constexpr ULONG kThreadSlots = 5;

struct ThreadSlot {
  HANDLE Handle;
  PVOID Object;  // referenced thread object
};

// Converts `count` bytes of `source` unit by unit into `destination` (in place when it is
// absent or the source); returns the bytes converted.
using SwapRoutineFn = ULONG (*)(PVOID source, PVOID destination, ULONG count);

constexpr ULONG kCaptureBufferSize = 250000;

struct PendingEncoderConfigRecord {
  ULONG Valid;
  FieldMask Mask;
  EncoderConfig Config;
};

struct AdapterContext {
  // USB device state
  PUSBD_INTERFACE_INFORMATION InterfaceInfo;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;
  PUSB_DEVICE_DESCRIPTOR DeviceDescriptor;
  PDEVICE_OBJECT LowerDeviceObject;
  UCHAR HighSpeed;

  // Lock order: CommandMutex, then TransferMutex.
  KMUTEX TransferMutex;
  KMUTEX CommandMutex;
  // The thread that sent a command and still has to read its response (it holds CommandMutex).
  PVOID volatile ResponseOwner;

  // Pipes and their transfer records
  signed char PipeSlot[kPipeSlots];
  _URB_BULK_OR_INTERRUPT_TRANSFER* UrbPool;
  PURB PipeUrb[kPipeSlots];
  ULONG PipeUrbLength[kPipeSlots];

  ThreadSlot Threads[kThreadSlots];

  PDEVICE_OBJECT Pdo;
  ULONG StreamOpenCount[kStreamCount];
  ULONG Wdm110;
  ULONG Wdm110Only;
  volatile LONG ThreadsRun;
  volatile LONG DeviceReady;
  volatile LONG DeviceRemoved;
  KEVENT StopEvent;

  // Spacing of capture start and stop: tick counts of the last of each (0 at start)
  ULONGLONG LastCaptureStartTick;
  ULONGLONG LastCaptureStopTick;

  // Request queues
  SrbQueue AdapterQueue;
  SrbQueue DataQueue[kStreamCount];
  SrbQueue ControlQueue[kStreamCount];

  // Decoder output switch of the standard property sets
  ULONG OutputEnable;

  // Encoder settings sent with the encoder block
  EncoderParams Encoder;
  // Audio levels and mute of the standard property sets (-1: no level set yet)
  LONG AudioVolumeLeft;
  LONG AudioVolumeRight;
  ULONG AudioMute;

  // Board configuration from the registry
  ULONG SwapData;
  ULONG SwapCtrlData;
  SwapRoutineFn SwapRoutine;

  // Video standard (KS_AnalogVideo_ bits) of the capture and the render side, and the
  // crossbar inputs routed to the video and the audio output (-1: none)
  ULONG CaptureStandard;
  ULONG RenderStandard;
  LONG CrossbarVideoInput;
  LONG CrossbarAudioInput;

  // Capture state
  volatile LONG CaptureRunning;
  ULONG CaptureStreamType;  // 1 MPEG-1, 2 MPEG-2, 5 DV
  ULONG CaptureSrbUnit;     // bytes each capture read request receives (framing answer)
  ULONG TransferUnit;       // bytes of one USB transfer on the data pipes (CMD_TRANSFER_SIZE)
  ULONGLONG BytesRead;      // data-in bytes since the capture start
  ULONG LastReadFailed;
  ULONG DvFrameNumber;      // DV units received since the capture start
  volatile LONG DrainRequest;
  KEVENT DrainDoneEvent;
  // How the box took the last capture stop: a failure means it may still be capturing, and
  // the next stop or start tells it again. Written by the drain before DrainDoneEvent.
  NTSTATUS BoxStopStatus;
  UCHAR* CaptureBuffer;
  ULONG CaptureBufferSize;

  // Open capture, render and analog-in paths
  LONG CaptureOpenCount;
  LONG RenderOpenCount;
  ULONG AnalogInOpen;

  // Render and playback state
  ULONG RenderStreamType;
  ULONG RenderBitRate;      // 25,000,000 marks the DV render stream
  ULONG RenderFrameSize;    // last render framing answer
  volatile LONG PlaybackOpen;
  ULONGLONG BytesWritten;
  volatile LONG PlayState;  // 0 playing, 1 paused, 3 ended, 5/6 conversion running/ended
  ULONG FlushSavedState;    // PlayState at the last begin-flush
  // The box's playback clock (90 kHz ticks) as the playback thread last read it; read by the
  // render stream's clock on other threads, so only through the atomic builtins.
  volatile ULONGLONG DeviceClock;
  // Serialises every request to the playback and transcode threads.
  KSEMAPHORE TransitionSemaphore;
  // The playback transition mailbox: code 8 play, 9 end, 10 pause, 11 resume.
  volatile LONG TransitionPending;
  ULONG TransitionCode;
  KEVENT TransitionDoneEvent;
  // Set with every post to the playback or the transcode mailbox: an idle thread sleeps on it
  // (and on StopEvent) instead of polling.
  KEVENT PlaybackWakeEvent;
  KEVENT TranscodeWakeEvent;
  // Set when a capture starts: the idle capture read thread sleeps on it.
  KEVENT CaptureWakeEvent;

  // Transcode state
  volatile LONG Transcoding;
  volatile LONG TranscodeRequest;
  ULONG TranscodeCode;      // 6 start, 7 stop, 18 end
  volatile LONG TranscodeActive;
  KEVENT TranscodeDoneEvent;
  // Render-side mailbox of the transcode thread (code 9)
  volatile LONG TranscodeRenderRequest;
  ULONG TranscodeRenderCode;
  KEVENT TranscodeRenderDoneEvent;
  ULONG TranscodeStartPending;
  ULONG TranscodeReadUnit;
  ULONG TranscodeWriteUnit;
  // A DV request flagged end-of-stream was queued during the conversion.
  volatile LONG TranscodeEndOfStream;
  // Words 0 and 1 of the last CMD_DEVICE_SPACE: DV bytes the box takes now, MPEG bytes ready.
  ULONG TranscodeInputSpace;
  ULONG TranscodeOutputReady;

  // Queue byte sums, kept by the queue operations under the queue's lock
  ULONG QueuedCaptureSpace;  // FrameExtent of the requests waiting in DataQueue[0]
  ULONG QueuedDvBytes;       // DataUsed of the requests waiting in DataQueue[4]

  // While transcoding, the encoder runs without a preview.
  ULONG ConvertNoPreview;
  // Private device set: the last value sent with CMD_DEVICE_VALUE, and an encoder
  // configuration set while no capture stream was open, for the next capture open.
  ULONG DeviceValue;
  PendingEncoderConfigRecord PendingEncoderConfig;

  volatile LONG PoweredDown;

  // Video decoders: I2C addresses and the copies of their registers
  UCHAR TvpAddress;
  UCHAR TvpShadow[253];     // TVP5150A registers 0x00-0xFC
  UCHAR SaaAddress;         // 0 until the SAA7114 has been initialised
  UCHAR SaaShadow[240];     // SAA7114 registers 0x00-0xEF
  ULONG VcrTiming;
  LONG ProcAmpValues[5];    // by proc-amp code - 1

  // Video sources
  VideoSourceConfig VideoSources[kVideoSourceSlots];
  LONG SourceCount;
  LONG SelectedVideoSource;
  LONG ActiveSourceIndex;   // -1: no source carries the selected code
  VideoSourceConfig* ActiveSource;  // whose decoder was last switched on

  // Audio sources and board control
  AudioSourceConfig AudioSources[kAudioSourceSlots];
  LONG AudioSourceCount;
  LONG SelectedAudioSource;
  LONG ActiveAudioIndex;    // -1: no slot carries the selected code
  BoardControl* Board;

  // Bring-up: the encoder firmware was already running (the codec keeps its state)
  ULONG FirmwareAlreadyRunning;

  // DV camcorder pass-through: the response block (a CommandBlock) of the last raw AV/C
  // command or of the last poll of a pending one, its ArgCount 0 once read; the raw AV/C set
  // that waits for the camera's final answer. AvcLock guards both (zero-filled: free).
  alignas(4) UCHAR StoredAvcResponse[128];
  PHW_STREAM_REQUEST_BLOCK PendingAvcRequest;
  KSPIN_LOCK AvcLock;
  // Set by the adapter handler that hands its SRB to the notify thread: the dispatching thread
  // must not look at that SRB again, which the notify thread may complete at any time.
  ULONG AdapterRequestHandedOff;
  // Set when a request becomes pending: the idle notify thread sleeps on it (and on StopEvent).
  KEVENT AvcPendingEvent;
};

struct StreamContext {
  AdapterContext* Adapter;
  PHW_STREAM_OBJECT StreamObject;  // NULL until the open has succeeded
  KSSTATE State;
  HANDLE MasterClock;
};

inline AdapterContext* AdapterOf(PHW_STREAM_REQUEST_BLOCK srb) {
  return static_cast<AdapterContext*>(srb->HwDeviceExtension);
}
inline StreamContext* StreamOf(PHW_STREAM_REQUEST_BLOCK srb) {
  return static_cast<StreamContext*>(srb->StreamObject->HwStreamExtension);
}

// Runs the control requests of a stream one at a time: the first caller owns the stream's
// control queue and handles what the others leave in it; each starts as a success and is
// completed unless its handler left it pending.
inline void RunControlQueue(PHW_STREAM_REQUEST_BLOCK srb,
                            void (*handle)(PHW_STREAM_REQUEST_BLOCK)) {
  SrbQueue* queue = &AdapterOf(srb)->ControlQueue[srb->StreamObject->StreamNumber];
  if (SrbQueueEnter(queue, srb) != 0) return;
  do {
    srb->Status = STATUS_SUCCESS;
    handle(srb);
    if (srb->Status != STATUS_PENDING) CompleteStreamRequest(srb);
  } while (SrbQueueNext(queue, &srb) != 0);
}

// A stream's state is written by its control requests and read by its data requests, which
// the port sends on other threads.
inline KSSTATE LoadState(const StreamContext* stream) {
  return static_cast<KSSTATE>(__atomic_load_n(reinterpret_cast<const ULONG*>(&stream->State),
                                              __ATOMIC_SEQ_CST));
}
inline void StoreState(StreamContext* stream, KSSTATE state) {
  __atomic_store_n(reinterpret_cast<ULONG*>(&stream->State), static_cast<ULONG>(state),
                   __ATOMIC_SEQ_CST);
}

// Flags shared with the driver's threads are read and written atomically.
inline LONG ReadFlag(const volatile LONG* flag) {
  return __atomic_load_n(flag, __ATOMIC_SEQ_CST);
}
inline void WriteFlag(volatile LONG* flag, LONG value) {
  __atomic_store_n(flag, value, __ATOMIC_SEQ_CST);
}

// The interface has pipes: the box runs its boot firmware (else it is a bare bridge).
inline bool HasPipes(const AdapterContext* ctx) {
  return ctx->InterfaceInfo != nullptr && ctx->InterfaceInfo->NumberOfPipes != 0;
}
