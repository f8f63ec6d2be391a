// The encoder page's setting items and the list control that shows them: one row per item
// with its name and value, one editor beside the list (a combo box, or an edit box with a spin
// control) for the selected item. The items ask their owner what is allowed and report changes.
#pragma once
#include <string>

#include "platform/ui/commctrl.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win32/win_types.h"

namespace fenmoraif {

// Item ids: index into the item table and into the page's items.
enum ItemId : int {
  ITEM_STANDARD = 0,
  ITEM_COMPRESSION = 1,
  ITEM_RESOLUTION = 2,
  ITEM_BITRATE_CONTROL = 3,
  ITEM_BITRATE = 4,
  ITEM_PEAK_BITRATE = 5,
  ITEM_CLOSED_GOP = 6,
  ITEM_AUDIO_FORMAT = 7,
  ITEM_SAMPLE_RATE = 8,
  ITEM_AUDIO_BITRATE = 9,
  ITEM_COUNT = 10,
};

// List images of bitmap 103.
enum : int { IMAGE_VIDEO = 0, IMAGE_AUDIO = 1, IMAGE_NONE = 2 };

struct ItemTableEntry {
  int Image;
  const char* Name;
};
extern const ItemTableEntry ItemTable[ITEM_COUNT];

// A picture size offered under one compression.
struct ResolutionEntry {
  LONG Compression;  // 1 MPEG-1, 2 MPEG-2
  LONG Width;
  LONG Height;
};
inline constexpr int kResolutionCount = 7;

// The label, combo box, edit box and spin control beside the list.
struct EditorControls {
  HWND Label = nullptr;
  HWND Combo = nullptr;
  HWND Edit = nullptr;
  HWND Spin = nullptr;
};

class CPropertyItem;

// What the items ask of the page that owns them.
class IItemOwner {
 public:
  virtual bool IsItemEnabled(const CPropertyItem* item) const = 0;
  virtual bool IsValueAllowed(const CPropertyItem* item, LONG value) const = 0;
  virtual void OnItemChanged(CPropertyItem* item) = 0;

 protected:
  ~IItemOwner() = default;
};

class CPropertyItem {
 public:
  virtual ~CPropertyItem() = default;
  virtual const char* GetName() const = 0;
  // The current value's text into `buffer` of `size` bytes, cut to fit and NUL-terminated.
  virtual bool GetValueText(char* buffer, int size) const = 0;
  virtual bool IsEnabled() const = 0;
  virtual COLORREF GetTextColor() const = 0;
  // Prepares the item's editor and returns it, or null when the item has none.
  virtual HWND FillEditor(const EditorControls& editor) = 0;
  // Takes the editor's value; true when the item now holds it.
  virtual bool ReadEditor(const EditorControls& editor) = 0;
};

class CValueItem : public CPropertyItem {
 public:
  enum : DWORD {
    ITEM_VALUE_LIST = 0x02,  // values are an explicit list, otherwise a range
    ITEM_COMBO = 0x10,       // edited in the combo box
    ITEM_EDIT_SPIN = 0x20,   // edited in the edit box with the spin control
  };
  // A range `min`..`max` (spin increment `step`); `names` hold one text per value from `min`.
  CValueItem(IItemOwner* owner, int id, DWORD flags, LONG min, LONG max, LONG step,
             const char* const* names);
  // An explicit list of `count` values; `names` hold one text per listed value.
  CValueItem(IItemOwner* owner, int id, DWORD flags, const LONG* values, int count,
             const char* const* names);

  const char* GetName() const override;
  bool GetValueText(char* buffer, int size) const override;
  bool IsEnabled() const override;
  COLORREF GetTextColor() const override;
  HWND FillEditor(const EditorControls& editor) override;
  bool ReadEditor(const EditorControls& editor) override;
  virtual std::string ValueToText(LONG value) const;

  int Id() const { return Id_; }
  LONG Value() const { return Value_; }
  // Sets the value as read from the device or given by a default: no owner notification.
  void SetValue(LONG value) { Value_ = value; }
  bool IsList() const { return (Flags & ITEM_VALUE_LIST) != 0; }

 protected:
  HWND EditorOf(const EditorControls& editor) const;

  IItemOwner* Page;
  int Id_;
  DWORD Flags;
  LONG Value_ = 0;
  LONG Min = 0;                  // range
  LONG Max = 0;
  const LONG* Values = nullptr;  // list
  int Count = 0;
  LONG Step = 1;
  const char* const* Names;
};

// "Resolution": the value is an index into the current standard's table, -1 when the
// picture size is not in it.
class CResolutionItem : public CValueItem {
 public:
  explicit CResolutionItem(IItemOwner* owner);

  bool GetValueText(char* buffer, int size) const override;
  bool ReadEditor(const EditorControls& editor) override;
  std::string ValueToText(LONG index) const override;

  void SetSize(LONG width, LONG height);
  // Value := the index of the item's size in `table` (-1 when absent); whether found.
  bool MatchTable(const ResolutionEntry* table);
  // Makes entry `index` of the table the value and the size; false without a table.
  bool SelectEntry(int index);

  LONG Width() const { return Width_; }
  LONG Height() const { return Height_; }
  const ResolutionEntry* Table() const { return Table_; }

 private:
  LONG Width_ = 0;
  LONG Height_ = 0;
  const ResolutionEntry* Table_ = nullptr;
};

// A decimal number at the start of `text` (leading blanks and a sign allowed, anything after
// the digits ignored), as a 32-bit value; false when there is no number or it does not fit.
bool ParseLeadingNumber(const char* text, LONG* value);

// The list control: rows of items under group headers, the value column drawn from the items,
// and the editor that follows the selection.
class CPropertyList {
 public:
  CPropertyList() = default;
  ~CPropertyList();
  CPropertyList(const CPropertyList&) = delete;
  CPropertyList& operator=(const CPropertyList&) = delete;

  bool Init(HWND list, HINSTANCE module, UINT bitmapId, const EditorControls* editor);
  int InsertItem(int indent, int image, const char* text, CPropertyItem* item);
  int FindItem(const CPropertyItem* item) const;
  bool RedrawItem(const CPropertyItem* item) const;
  bool SelectItem(const CPropertyItem* item) const;
  CPropertyItem* GetSelectedItem() const;
  bool UpdateEditor();
  bool ApplyEditor();
  // Offered every message of the page; true when the list handled it (its result in `result`).
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

  CPropertyItem* CurrentItem() const { return CurrentItem_; }
  HWND Window() const { return List; }

 private:
  CPropertyItem* ItemOfRow(int row) const;
  LRESULT OnCustomDraw(LPARAM lParam) const;

  HWND List = nullptr;
  HFONT BoldFont = nullptr;
  const EditorControls* Editor = nullptr;
  CPropertyItem* CurrentItem_ = nullptr;
};

}  // namespace fenmoraif
