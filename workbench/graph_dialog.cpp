/*
 * Fills a tree with a graph's filters and their pins, and lets the user open an object's property
 * pages or save the graph. OnInitDialog fills it through AddFilterItem and AddPinItem, and
 * SetItemObject stores a raw interface pointer as the item's data with one reference behind it.
 * The selection and Properties handlers read that pointer back; OnDeleteItem gives the reference
 * up. Objects in the tree thus stay alive after the graph has gone, whereas OnSave needs the graph
 * itself.
 */
#include "workbench/graph_dialog.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/com/olectl.h"
#include "platform/ui/commdlg.h"
#include "workbench/app.h"
#include "workbench/dshow_util.h"
#include "workbench/settings.h"

namespace {

// The platform's audio input mixer page: never offered here.
constexpr CLSID kAudioMixerPage = MakeGuid("2CA8CA52-3C3F-11D2-B73D-00C04FB6BD3D");

// Positions in the image list made from IDB_GRAPH_IMAGES; the order must match the bitmap's.
constexpr int kFilterImage = 0, kInputPinImage = 1, kOutputPinImage = 2;
constexpr int kImageSize = 16;

// The item's text: the object's wide name in the ANSI code page, else `kind` with the pointer.
std::string ItemText(const WCHAR* name, const char* kind, const void* object) {
  // The fallback pads the pointer to its full width: on a 64-bit build a pin at 0x1A2B becomes
  // "Pin 0000000000001A2B", well within the buffer.
  if (auto text = plat::Utf16ToUtf8(name)) return *text;
  char fallback[48];
  std::snprintf(fallback, sizeof fallback, "%s %0*" PRIXPTR, kind, static_cast<int>(2 * sizeof(void*)),
                reinterpret_cast<std::uintptr_t>(object));
  return fallback;
}

}  // namespace

IMPLEMENT_DYNAMIC(CGraphDlg, CDialog)

BEGIN_MESSAGE_MAP(CGraphDlg, CDialog)
  ON_BN_CLICKED(IDC_GRAPH_PROPERTIES, &CGraphDlg::OnProperties)
  ON_NOTIFY(TVN_SELCHANGED, IDC_GRAPH_TREE, &CGraphDlg::OnSelChanged)
  ON_NOTIFY(TVN_DELETEITEM, IDC_GRAPH_TREE, &CGraphDlg::OnDeleteItem)
  ON_BN_CLICKED(IDCANCEL, &CGraphDlg::OnSave)
END_MESSAGE_MAP()

CGraphDlg::CGraphDlg(CGraphManager* graph, CWnd* parent) : CDialog(IDD_GRAPH, parent), m_graph(graph) {}

void CGraphDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_GRAPH_TREE, m_Tree);
}

BOOL CGraphDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which binds m_Tree; the tree cannot be used before it.
  CDialog::OnInitDialog();
  if (CWnd* icon = GetDlgItem(IDC_GRAPH_ICON))
    icon->SendMessage(STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(::LoadIcon(nullptr, IDI_EXCLAMATION)));
  if (m_images.Create(IDB_GRAPH_IMAGES, kImageSize, 0, CLR_NONE)) m_Tree.SetImageList(&m_images, TVSIL_NORMAL);

  if (m_graph && m_graph->Graph) {
    plat::dshow::ComPtr<IEnumFilters> filters;
    if (SUCCEEDED(m_graph->Graph->EnumFilters(filters.Put()))) {
      IBaseFilter* filter = nullptr;
      while (filters->Next(1, &filter, nullptr) == S_OK) {
        AddFilterItem(filter);
        // Drops the reference Next handed over; the item holds its own by now.
        filter->Release();
      }
    }
  }
  UpdatePropertiesButton();
  return TRUE;
}

void CGraphDlg::AddFilterItem(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return;
  // QueryFilterInfo returns the graph with a reference added, which would otherwise leak.
  if (info.pGraph) info.pGraph->Release();
  const std::string text = ItemText(info.achName, "Filter", filter);
  HTREEITEM item = m_Tree.InsertItem(text.c_str(), kFilterImage, kFilterImage, TVI_ROOT, TVI_LAST);
  if (!item) return;
  SetItemObject(item, filter);
  plat::dshow::ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Put()))) return;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    AddPinItem(item, pin);
    pin->Release();
  }
}

void CGraphDlg::AddPinItem(HTREEITEM parent, IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return;
  // As with the filter's graph, the owning filter comes back with a reference to give up.
  if (info.pFilter) info.pFilter->Release();
  const std::string text = ItemText(info.achName, "Pin", pin);
  const int image = info.dir == PINDIR_INPUT ? kInputPinImage : kOutputPinImage;
  HTREEITEM item = m_Tree.InsertItem(text.c_str(), image, image, parent, TVI_LAST);
  if (item) SetItemObject(item, pin);
}

bool CGraphDlg::SetItemObject(HTREEITEM item, IUnknown* object) {
  // The reference is taken only once the pointer is stored, so it pairs with the single Release in
  // OnDeleteItem.
  if (!m_Tree.SetItemData(item, reinterpret_cast<DWORD_PTR>(object))) return false;
  object->AddRef();
  return true;
}

void CGraphDlg::UpdatePropertiesButton() {
  bool pages = false;
  if (HTREEITEM item = m_Tree.GetSelectedItem()) {
    if (auto* object = reinterpret_cast<IUnknown*>(m_Tree.GetItemData(item)))
      pages = static_cast<bool>(plat::dshow::QueryAs<ISpecifyPropertyPages>(object, IID_ISpecifyPropertyPages));
  }
  if (CWnd* button = GetDlgItem(IDC_GRAPH_PROPERTIES)) button->EnableWindow(pages);
}

void CGraphDlg::OnProperties() {
  HTREEITEM item = m_Tree.GetSelectedItem();
  auto* object = item ? reinterpret_cast<IUnknown*>(m_Tree.GetItemData(item)) : nullptr;
  if (!object) return;
  auto specify = plat::dshow::QueryAs<ISpecifyPropertyPages>(object, IID_ISpecifyPropertyPages);
  if (!specify) return;
  CAUUID pages{};
  if (FAILED(specify->GetPages(&pages))) return;
  // Copied without the mixer page: three pages with the mixer among them leave two. If nothing is
  // left, the frame gets a count of 0 and a null list.
  std::vector<CLSID> shown;
  for (ULONG i = 0; i < pages.cElems; ++i)
    if (pages.pElems[i] != kAudioMixerPage) shown.push_back(pages.pElems[i]);
  OleCreatePropertyFrame(m_hWnd, 0, 0, nullptr, 1, &object, static_cast<ULONG>(shown.size()),
                         shown.empty() ? nullptr : shown.data(), 0, 0, nullptr);
  // GetPages allocated the array and left it to the caller to free.
  CoTaskMemFree(pages.pElems);
}

void CGraphDlg::OnSelChanged(NMHDR*, LRESULT* result) {
  UpdatePropertiesButton();
  *result = 0;
}

void CGraphDlg::OnDeleteItem(NMHDR* header, LRESULT* result) {
  auto* tv = reinterpret_cast<NMTREEVIEW*>(header);
  // The tree sends this for each item it drops, also when it is destroyed itself, so this is where
  // the references end.
  if (auto* object = reinterpret_cast<IUnknown*>(tv->itemOld.lParam)) object->Release();
  *result = 0;
}

void CGraphDlg::OnSave() {
  // The tree may outlive the graph: without one there is nothing to save.
  if (!m_graph || !m_graph->Graph) return;
  char path[MAX_PATH];
  // Starts the dialog at the last file used; a longer setting is cut to fit, still terminated.
  std::snprintf(path, sizeof path, "%s", g_AppSettings.GetStringOr(SETTING_GRAPH_FILE, "").c_str());
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_hWnd;
  // Pairs of label and pattern; the literal's own terminator supplies the second null that ends
  // the list.
  ofn.lpstrFilter = "Filter Graph (*.grf)\0*.grf\0Any Files (*.*)\0*.*\0";
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.lpstrTitle = "Filter Graph File";
  ofn.lpstrDefExt = "grf";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
  if (!GetSaveFileNameA(&ofn)) return;
  // Remembered before the save is tried, so a failed save still offers this path next time.
  g_AppSettings.SetString(SETTING_GRAPH_FILE, path);
  // The graph may have gone while the file dialog was open.
  HRESULT hr = m_graph->Graph ? SaveGraphFile(m_graph->Graph.Get(), path) : E_POINTER;
  if (FAILED(hr)) {
    CString text;
    text.Format("Unable to save filter graph to file: %s", path);
    ErrorBox(text, hr, MB_ICONERROR);
  }
}
