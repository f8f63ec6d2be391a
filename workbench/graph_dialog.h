// "DirectShow Filter Graph": a diagnostic window over the device controller's filter graph.
// Its tree lists the graph's filters with their pins; Properties opens the selected object's
// property pages (the capture filter's include the box's encoder page), Save writes the graph
// into a graph file. The dialog reads the graph and never changes it. GUI thread only.
#pragma once
#include "platform/ui/afxcmn.h"
#include "platform/ui/afxwin.h"
#include "workbench/graph_manager.h"

// Template 108 and its controls; the tree's images (filter, input pin, output pin).
constexpr UINT IDD_GRAPH = 108;
constexpr UINT IDC_GRAPH_TREE = 1031;
constexpr UINT IDC_GRAPH_PROPERTIES = 1032;
constexpr UINT IDC_GRAPH_ICON = 1033;
constexpr UINT IDB_GRAPH_IMAGES = 141;

class CGraphDlg : public CDialog {
  DECLARE_DYNAMIC(CGraphDlg)
 public:
  // `graph` is the device controller; its Graph is read at each use (it may go while the
  // dialog is open). Run with DoModal.
  explicit CGraphDlg(CGraphManager* graph, CWnd* parent = nullptr);

  CTreeCtrl m_Tree;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

  void AddFilterItem(IBaseFilter* filter);
  void AddPinItem(HTREEITEM parent, IPin* pin);
  // Sets the item's object and takes the reference the item holds; false when not set.
  bool SetItemObject(HTREEITEM item, IUnknown* object);
  void UpdatePropertiesButton();

  void OnProperties();
  void OnSelChanged(NMHDR* header, LRESULT* result);
  void OnDeleteItem(NMHDR* header, LRESULT* result);
  void OnSave();

  DECLARE_MESSAGE_MAP()

 private:
  CGraphManager* m_graph;  // not counted
  CImageList m_images;     // the tree's normal images, kept as long as the tree
};
