// The encoder property page: the box's MPEG encoder settings on a page of the capture filter,
// read through IAvBoxDevice when the page is activated and written back when it is applied.
#pragma once
#include "common/avbox_device.h"
#include "filters/encoder_items.h"
#include "filters/property_list.h"
#include "platform/dshow/cprop.h"
#include "platform/dshow/streams.h"

namespace fenmoraif {

class CNVDevicePage : public CBasePropertyPage, public CEncoderItems {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // The analog standard of the connected filter's video decoder.
  HRESULT GetTvFormat(LONG* value);
  HRESULT ReadTvFormat();

 private:
  explicit CNVDevicePage(LPUNKNOWN outer);
  ~CNVDevicePage() override;

  void OnInitDialog();
  void AddGroup(int image, const char* title, int first, int last);
  void ShowErrorMessage(UINT stringId, HRESULT hr);

  // CEncoderItems
  void SetDirty(bool dirty) override;
  void RedrawRow(CPropertyItem* item) override;
  void RefreshRows() override;

  IAvBoxDevice* Device = nullptr;
  IKsPropertySet* KsPropertySet = nullptr;
  EditorControls Editor;
  CPropertyList List;
};

}  // namespace fenmoraif
