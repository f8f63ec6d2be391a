// The encoder page's ten items and the rules between them: which item may be edited, which
// resolutions a compression offers, the defaults a compression brings, and how the items map
// to and from the driver's EncoderConfig. No windows: the page adds those through the hooks.
#pragma once
#include <memory>

#include "common/avbox.h"
#include "filters/property_list.h"

namespace fenmoraif {

// One row per compression value (row = compression - 1).
struct CompressionDefaultsRow {
  LONG VbrDefault;  // the default of "Bit rate control", and whether it may be edited
  LONG BitRate;
  LONG PeakBitRate;
  LONG ResolutionIndex;
  LONG AudioBitRateIndex;
  LONG SampleRateIndex;
};
extern const CompressionDefaultsRow CompressionDefaults[2];

extern const ResolutionEntry NtscResolutions[kResolutionCount];  // 525 lines
extern const ResolutionEntry PalResolutions[kResolutionCount];   // 625 lines

// The table of an analog standard, chosen by its line count as the driver decides it (PAL-M
// and the NTSC variants have 525 lines, the others 625); none for 0, an unknown standard.
const ResolutionEntry* ResolutionTableFor(LONG standard);

class CEncoderItems : public IItemOwner {
 public:
  CEncoderItems() = default;
  CEncoderItems(const CEncoderItems&) = delete;
  CEncoderItems& operator=(const CEncoderItems&) = delete;

  // The ten items anew, every value 0.
  void BuildItems();
  bool HasItems() const { return static_cast<bool>(Items[0]); }
  CValueItem* Item(int id) const { return Items[id].get(); }
  CResolutionItem* ResolutionItem() const { return static_cast<CResolutionItem*>(Items[ITEM_RESOLUTION].get()); }
  LONG ValueOf(int id) const { return Items[id] ? Items[id]->Value() : 0; }

  // The items from a record read with every field; the size matched against the current table.
  void TakeConfig(const EncoderConfig& config);
  // "Standard" := `standard`; the size matched against that standard's table.
  void TakeStandard(LONG standard);
  // The record to write, and the fields of it that mean something under the items' compression
  // and bit-rate control (the driver refuses the others, and would hide that behind the restart).
  EncoderConfig MakeConfig() const;
  FieldMask MakeMask() const;

  // IItemOwner
  bool IsItemEnabled(const CPropertyItem* item) const override;
  bool IsValueAllowed(const CPropertyItem* item, LONG value) const override;
  void OnItemChanged(CPropertyItem* item) override;

  void ApplyCompressionDefaults();
  void RestoreDefaults();

 protected:
  ~CEncoderItems() = default;
  // What the page does with windows: mark itself dirty, redraw one row, redraw the list and
  // refill the editor after defaults changed several items.
  virtual void SetDirty(bool) {}
  virtual void RedrawRow(CPropertyItem*) {}
  virtual void RefreshRows() {}

 private:
  const CompressionDefaultsRow* DefaultsRow() const;

  std::unique_ptr<CValueItem> Items[ITEM_COUNT];
};

}  // namespace fenmoraif
