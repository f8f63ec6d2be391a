// The MPEG encoder settings of one box: their start values from the registry, the limits that
// keep them consistent per stream type, and the field-wise reads and updates of the private
// encoder-configuration property.
#pragma once
#include "common/avbox.h"
#include "platform/kernel/wdm.h"

struct AdapterContext;

// All words are 32 bits; compared as signed numbers unless a routine says otherwise.
struct EncoderParams {
  LONG StreamType;  // 1 MPEG-1 system stream, 2 MPEG-2 program stream
  LONG Width;
  LONG Height;
  LONG BitRate;      // bit/s
  LONG PeakBitRate;  // bit/s, for variable bit rate
  LONG IntraPictDistance;
  LONG ReferencePictDistance;
  LONG ClosedGopFreq;
  LONG VbrEnabled;
  LONG MinBitRate;
  LONG MaxBitRate;
  LONG BitRateStep;
  LONG AudioFormat;  // 0 MPEG-1 Layer II, 1 LPCM, 2 AC-3, 3 MP3
  LONG AudioBitRate;
  LONG SampleRate;
};

// Look-up tables of the EncoderConfig fields 9 and 10: the value of an index (0 outside the
// table) and the index of a value (-1 for a value not in the table).
LONG SampleRateOf(LONG index);
LONG AudioBitRateOf(LONG index);
LONG SampleRateIndex(LONG value);
LONG AudioBitRateIndex(LONG value);

// Start values from the driver key: the standards, the "Encode" and "AUDIO" values, the start
// values of the standard property sets and the source tables. Fails when the key cannot be
// opened.
NTSTATUS LoadEncoderDefaults(AdapterContext* ctx);
// The same from a key the caller opened.
NTSTATUS ReadEncoderDefaults(AdapterContext* ctx, HANDLE driverKey);

// Sets the stream type (1 or 2) and brings every setting within its limits.
NTSTATUS ValidateEncoderParams(AdapterContext* ctx, LONG streamType);

// Fills the fields that `mask` selects; always succeeds.
NTSTATUS ReadEncoderConfig(const AdapterContext* ctx, FieldMask mask, EncoderConfig* record);
// Takes the selected fields one by one, each checked against the limits; restarts the encoder
// when any was taken (the restart's status is then the answer).
NTSTATUS ApplyEncoderConfig(AdapterContext* ctx, FieldMask mask, const EncoderConfig* record);

// Figures of the compression interfaces, derived from the parameters.
constexpr LONG kEncoderQualityMax = 10000;
// The longest GOP the encoder runs, in pictures; the compression set advertises 15 as its
// default range, but a client may set up to this.
constexpr LONG kGopLengthMax = 18;
// The reference-picture distance as a divisor: a stored 0 counts as 1.
LONG EncoderPictureDistance(const EncoderParams& p);
// Brings the GOP length to a multiple of the reference-picture distance: lowered to one when it
// is at least the distance, raised to the distance itself when it is below.
void AlignGopLength(EncoderParams& p);
// The bit rate of one quality step: 1/10000 of the span between the limits (0 when the limits
// are closer than that or inverted).
ULONG EncoderQualityUnit(const EncoderParams& p);
// The bit rate as a quality figure 0..10000 of the span between the limits; 0 when the limits
// leave no room for one.
LONG EncoderQuality(const EncoderParams& p);
// The number of bit-rate steps between the limits (0 without a step).
ULONG EncoderQualitySettings(const EncoderParams& p);
