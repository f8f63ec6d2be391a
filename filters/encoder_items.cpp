// The encoder page's items, their rules and their mapping to the driver's record.
#include "filters/encoder_items.h"

#include "platform/ks/ks.h"

namespace fenmoraif {

// Indexed by compression code - 1. The first column is also what IsItemEnabled reads to decide
// whether the bit rate control can be changed. The fourth indexes the resolution tables, and 9 in
// the fifth is 192 kbit/s because the audio codes start at 5.
const CompressionDefaultsRow CompressionDefaults[2] = {
    {0, 1100000, 1100000, 0, 9, 0},  // MPEG-1: CBR, 352 x 240/288, 192 kbit/s, 32 kHz
    {1, 5000000, 9000000, 4, 9, 2},  // MPEG-2: VBR, 640 x 480/576, 192 kbit/s, 48 kHz
};

// Both tables list the same widths in the same order, so one default index serves either: 4 is 640
// x 480 here and 640 x 576 in the PAL table. The first column is the compression a size belongs
// to.
const ResolutionEntry NtscResolutions[kResolutionCount] = {
    {1, 352, 240}, {2, 352, 480}, {2, 480, 480}, {2, 544, 480},
    {2, 640, 480}, {2, 704, 480}, {2, 720, 480},
};
const ResolutionEntry PalResolutions[kResolutionCount] = {
    {1, 352, 288}, {2, 352, 576}, {2, 480, 576}, {2, 544, 576},
    {2, 640, 576}, {2, 704, 576}, {2, 720, 576},
};

namespace {

constexpr LONG kMpeg1 = 1;
constexpr LONG kMpeg2 = 2;
// Parallel to kStandardNames; the two must keep the same order.
constexpr LONG kStandards[] = {KS_AnalogVideo_PAL_B, KS_AnalogVideo_NTSC_M};
const char* const kStandardNames[] = {"PAL", "NTSC"};
const char* const kCompressionNames[] = {"MPEG1", "MPEG2"};
const char* const kBitRateControlNames[] = {"CBR", "VBR"};
// The codes have a gap, so the item gets a value list and not a range: the second row, "AC3", is 2
// and not 1.
constexpr LONG kAudioFormats[] = {0, 2};  // MPEG-1 Layer II, AC-3
const char* const kAudioFormatNames[] = {"MPEG1L2", "AC3"};
const char* const kSampleRateNames[] = {"32.0 KHz", "44.1 KHz", "48.0 KHz"};
// Names for the codes 5 to 13: 5 is 96 Kb and 13 is 384 Kb.
const char* const kAudioBitRateNames[] = {"96 Kb",  "112 Kb", "128 Kb", "160 Kb", "192 Kb",
                                          "224 Kb", "256 Kb", "320 Kb", "384 Kb"};
constexpr LONG kVideoBitRateMin = 1000000;
constexpr LONG kVideoBitRateMax = 9500000;
constexpr LONG kVideoBitRateStep = 500000;

constexpr DWORD kCombo = CValueItem::ITEM_COMBO;
constexpr DWORD kEdit = CValueItem::ITEM_EDIT_SPIN;

constexpr LONG kLines525 = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_NTSC_433;

}  // namespace

// PAL-M has 525 lines despite its name and shares the NTSC sizes. Standards outside that group,
// such as SECAM, get the 625-line table; 0 means no known standard and has no table.
const ResolutionEntry* ResolutionTableFor(LONG standard) {
  if (standard == 0) return nullptr;
  if (standard == KS_AnalogVideo_PAL_M || (standard & kLines525) != 0) return NtscResolutions;
  return PalResolutions;
}

// Must run before the other methods, which use the items without testing for null. Resolution has
// a class of its own because its choices depend on the standard.
void CEncoderItems::BuildItems() {
  Items[ITEM_STANDARD] = std::make_unique<CValueItem>(this, ITEM_STANDARD, kCombo, kStandards, 2, kStandardNames);
  Items[ITEM_COMPRESSION] = std::make_unique<CValueItem>(this, ITEM_COMPRESSION, kCombo, 1, 2, 1, kCompressionNames);
  Items[ITEM_RESOLUTION] = std::make_unique<CResolutionItem>(this);
  Items[ITEM_BITRATE_CONTROL] =
      std::make_unique<CValueItem>(this, ITEM_BITRATE_CONTROL, kCombo, 0, 1, 1, kBitRateControlNames);
  Items[ITEM_BITRATE] = std::make_unique<CValueItem>(this, ITEM_BITRATE, kEdit, kVideoBitRateMin, kVideoBitRateMax,
                                                     kVideoBitRateStep, nullptr);
  Items[ITEM_PEAK_BITRATE] = std::make_unique<CValueItem>(this, ITEM_PEAK_BITRATE, kEdit, kVideoBitRateMin,
                                                          kVideoBitRateMax, kVideoBitRateStep, nullptr);
  Items[ITEM_CLOSED_GOP] = std::make_unique<CValueItem>(this, ITEM_CLOSED_GOP, kEdit, 0, 65535, 1, nullptr);
  Items[ITEM_AUDIO_FORMAT] =
      std::make_unique<CValueItem>(this, ITEM_AUDIO_FORMAT, kCombo, kAudioFormats, 2, kAudioFormatNames);
  Items[ITEM_SAMPLE_RATE] = std::make_unique<CValueItem>(this, ITEM_SAMPLE_RATE, kCombo, 0, 2, 1, kSampleRateNames);
  Items[ITEM_AUDIO_BITRATE] =
      std::make_unique<CValueItem>(this, ITEM_AUDIO_BITRATE, kCombo, 5, 13, 1, kAudioBitRateNames);
}

// The record holds no standard, so that comes separately through TakeStandard. The size is handed
// over as width and height, since an index would mean nothing without a table.
void CEncoderItems::TakeConfig(const EncoderConfig& config) {
  Items[ITEM_COMPRESSION]->SetValue(config.StreamType);
  Items[ITEM_BITRATE_CONTROL]->SetValue(config.VbrEnabled);
  Items[ITEM_BITRATE]->SetValue(config.BitRate);
  Items[ITEM_PEAK_BITRATE]->SetValue(config.PeakBitRate);
  Items[ITEM_CLOSED_GOP]->SetValue(config.ClosedGopFreq);
  Items[ITEM_AUDIO_FORMAT]->SetValue(config.AudioFormat);
  Items[ITEM_SAMPLE_RATE]->SetValue(config.SampleRateIndex);
  Items[ITEM_AUDIO_BITRATE]->SetValue(config.AudioBitRateIndex);
  ResolutionItem()->SetSize(config.Width, config.Height);
}

void CEncoderItems::TakeStandard(LONG standard) {
  Items[ITEM_STANDARD]->SetValue(standard);
  // Repeats the match of the size whenever the standard changes; standard 0 passes a null table.
  ResolutionItem()->MatchTable(ResolutionTableFor(standard));
}

// Fills the fields whether or not they apply at present, so the record is to be sent together with
// MakeMask, which says which of them count.
EncoderConfig CEncoderItems::MakeConfig() const {
  EncoderConfig config{};
  config.StreamType = ValueOf(ITEM_COMPRESSION);
  config.VbrEnabled = ValueOf(ITEM_BITRATE_CONTROL);
  config.BitRate = ValueOf(ITEM_BITRATE);
  config.PeakBitRate = ValueOf(ITEM_PEAK_BITRATE);
  config.ClosedGopFreq = ValueOf(ITEM_CLOSED_GOP);
  config.Width = ResolutionItem()->Width();
  config.Height = ResolutionItem()->Height();
  config.AudioFormat = ValueOf(ITEM_AUDIO_FORMAT);
  config.SampleRateIndex = ValueOf(ITEM_SAMPLE_RATE);
  config.AudioBitRateIndex = ValueOf(ITEM_AUDIO_BITRATE);
  return config;
}

// MPEG-1 sends the six basic fields, MPEG-2 with CBR adds the VBR switch, and MPEG-2 with VBR adds
// the peak as well. The size is decided separately.
FieldMask CEncoderItems::MakeMask() const {
  FieldMask mask = ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE | ENCODER_FIELD_CLOSEDGOP |
                   ENCODER_FIELD_AUDIOFORMAT | ENCODER_FIELD_SAMPLERATE | ENCODER_FIELD_AUDIOBITRATE;
  // MPEG-1 has no variable bit rate; a peak means something only under VBR.
  if (ValueOf(ITEM_COMPRESSION) == kMpeg2) {
    mask |= ENCODER_FIELD_VBR;
    if (ValueOf(ITEM_BITRATE_CONTROL) == 1) mask |= ENCODER_FIELD_PEAKBITRATE;
  }
  // A size that is not in the standard's table is the device's own: leave it to the device.
  const CResolutionItem* resolution = ResolutionItem();
  // The tests run in this order because the last one indexes the table: a null table or a value of
  // -1 must stop it first.
  if (resolution->Table() && resolution->Value() >= 0 &&
      resolution->Table()[resolution->Value()].Compression == ValueOf(ITEM_COMPRESSION))
    mask |= ENCODER_FIELD_SIZE;
  return mask;
}

const CompressionDefaultsRow* CEncoderItems::DefaultsRow() const {
  const LONG compression = ValueOf(ITEM_COMPRESSION);
  // Guards the index below: a compression that is not 1 or 2 has no row.
  if (compression != kMpeg1 && compression != kMpeg2) return nullptr;
  return &CompressionDefaults[compression - 1];
}

// The standard is for display only. Without a known compression the other rows are disabled too.
// The bit rate control opens only for MPEG-2, whose row has VbrDefault 1, and the peak only while
// VBR is chosen.
bool CEncoderItems::IsItemEnabled(const CPropertyItem* item) const {
  if (item == Items[ITEM_STANDARD].get()) return false;
  const CompressionDefaultsRow* row = DefaultsRow();
  if (!row) return false;
  if (item == Items[ITEM_BITRATE_CONTROL].get()) return row->VbrDefault == 1;
  if (item == Items[ITEM_PEAK_BITRATE].get()) return ValueOf(ITEM_BITRATE_CONTROL) == 1;
  return true;
}

// Only sizes are filtered here: with a known standard MPEG-1 allows entry 0 alone and MPEG-2
// allows 1 to 6.
bool CEncoderItems::IsValueAllowed(const CPropertyItem* item, LONG value) const {
  if (item != Items[ITEM_RESOLUTION].get()) return true;
  const ResolutionEntry* table = ResolutionTableFor(ValueOf(ITEM_STANDARD));
  return table && value >= 0 && value < kResolutionCount && table[value].Compression == ValueOf(ITEM_COMPRESSION);
}

// A new compression resets the dependent items, while a change between CBR and VBR only affects
// whether the peak row is enabled, so redrawing that row is enough.
void CEncoderItems::OnItemChanged(CPropertyItem* item) {
  SetDirty(true);
  if (item == Items[ITEM_COMPRESSION].get())
    ApplyCompressionDefaults();
  else if (item == Items[ITEM_BITRATE_CONTROL].get())
    RedrawRow(Items[ITEM_PEAK_BITRATE].get());
}

// The compression item must already hold its new value, because the row is chosen from it. An
// unknown compression leaves the items as they are.
void CEncoderItems::ApplyCompressionDefaults() {
  const CompressionDefaultsRow* row = DefaultsRow();
  if (!row) return;
  Items[ITEM_BITRATE_CONTROL]->SetValue(row->VbrDefault);
  Items[ITEM_PEAK_BITRATE]->SetValue(row->PeakBitRate);
  Items[ITEM_BITRATE]->SetValue(row->BitRate);
  // Without a table the size stays the device's and the row says it is not a known one.
  if (!ResolutionItem()->SelectEntry(row->ResolutionIndex)) ResolutionItem()->MatchTable(nullptr);
  Items[ITEM_CLOSED_GOP]->SetValue(0);
  Items[ITEM_AUDIO_FORMAT]->SetValue(0);
  Items[ITEM_AUDIO_BITRATE]->SetValue(row->AudioBitRateIndex);
  Items[ITEM_SAMPLE_RATE]->SetValue(row->SampleRateIndex);
  // Comes after the last SetValue, so that the rows are refreshed from the complete set of values.
  RefreshRows();
  SetDirty(true);
}

// Leaves the standard alone and gives MPEG-2 with VBR at 5000000 and a peak of 9000000; the size
// is 640 wide if the standard has a table.
void CEncoderItems::RestoreDefaults() {
  Items[ITEM_COMPRESSION]->SetValue(kMpeg2);
  ApplyCompressionDefaults();
}

}  // namespace fenmoraif
