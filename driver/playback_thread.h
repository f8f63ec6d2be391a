// The playback write thread: carries out the transitions the render streams request (8 play,
// 9 end, 10 pause, 11 resume), writes the queued write requests of the open render stream to
// the data-out pipe, keeps DeviceClock, and reports the end of a played stream.
#pragma once
#include "driver/adapter.h"

constexpr ULONG kTransitionPlay = 8;
constexpr ULONG kTransitionEnd = 9;
constexpr ULONG kTransitionPause = 10;
constexpr ULONG kTransitionResume = 11;

// Thread start routine; the context is the AdapterContext.
void PlaybackWriteThread(PVOID context);
// Posts `code` to the transition mailbox and waits for the thread's answer; the caller learns
// the outcome from PlayState. Not a failure status when the semaphore or the answer did not
// come in time.
NTSTATUS RequestPlaybackTransition(AdapterContext* ctx, ULONG code);
// CMD_STREAM_END (useStreamEnd) or CMD_END_OF_DATA with BytesWritten, then the 0xFF block the
// box may ask for.
NTSTATUS FinishPlayback(BOOLEAN useStreamEnd, AdapterContext* ctx);
