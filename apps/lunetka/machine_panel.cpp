/*
 * Runs a dialog on a thread of its own that shows the emulated box's state and changes it. Open
 * and Shut only post messages to that thread; creating, refreshing and destroying the window all
 * happen there, so the window handles in Impl need no lock. A user's action goes from Proc through
 * OnCommand to the box, and Refresh then reads the box back into the controls, as the timer does
 * too. The constructor waits until the thread can receive messages, and Shut must come before the
 * box goes.
 */
#include "apps/lunetka/machine_panel.h"

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "apps/lunetka/machine_panel_ids.h"
#include "platform/ui/winuser.h"
#include "platform/win32/sync.h"

namespace lunetka {
namespace {

// Thread messages of the panel's loop.
constexpr UINT kOpenPanel = WM_APP + 1;
constexpr UINT kShutPanel = WM_APP + 2;
// The box changes on its own too (it leaves the bus and comes back from its boot image).
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 250;

// The position in each array is the box's input number, 0 for composite and 1 for S-Video, so both
// must keep the same order: InputOf turns a control back into that number.
constexpr int kSignalCombos[EmulatedBox::kInputs] = {IDC_COMPOSITE_SIGNAL, IDC_SVIDEO_SIGNAL};
constexpr int kPictureCombos[EmulatedBox::kInputs] = {IDC_COMPOSITE_PICTURE, IDC_SVIDEO_PICTURE};

// Sets a window's text only when it differs, so that the timer repaints nothing that stayed.
void SetText(HWND dialog, int id, const std::string& text) {
  // Holds 127 characters and the terminator; a longer text would never compare equal and would be
  // set again on every tick.
  char now[128] = {};
  GetDlgItemTextA(dialog, id, now, sizeof now);
  if (text != now) SetDlgItemTextA(dialog, id, text.c_str());
}

void SetCheck(HWND dialog, int id, bool on) {
  const UINT state = on ? BST_CHECKED : BST_UNCHECKED;
  if (IsDlgButtonChecked(dialog, id) != state) CheckDlgButton(dialog, id, state);
}

// Selects `value`'s place in `all` in a combo box filled from it.
template <class T>
void Select(HWND dialog, int id, const std::vector<T>& all, T value) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != value) continue;
    // CB_SETCURSEL sends no CBN_SELCHANGE, so a refresh does not come back through OnCommand as a
    // user's choice.
    if (SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0) != static_cast<LRESULT>(i))
      SendDlgItemMessageA(dialog, id, CB_SETCURSEL, i, 0);
  }
}

// The item of `all` a combo box filled from it has chosen, or null.
template <class T>
const T* Chosen(HWND dialog, int id, const std::vector<T>& all) {
  // With nothing selected this is CB_ERR, -1, hence the lower bound below. The pointer returned
  // goes into `all` and lasts no longer than that list.
  const LRESULT index = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
  return index >= 0 && index < static_cast<LRESULT>(all.size()) ? &all[static_cast<std::size_t>(index)] : nullptr;
}

// The input a signal or picture combo box belongs to, or -1.
int InputOf(int id, const int (&combos)[EmulatedBox::kInputs]) {
  for (int input = 0; input < EmulatedBox::kInputs; ++input)
    if (combos[input] == id) return input;
  return -1;
}

void Enable(HWND dialog, int id, bool on) {
  HWND control = GetDlgItem(dialog, id);
  if (control && (IsWindowEnabled(control) != FALSE) != on) EnableWindow(control, on);
}

}  // namespace

struct MachinePanel::Impl {
  EmulatedBox& box;
  std::thread thread;
  DWORD threadId = 0;
  // Null means no window is open: WM_INITDIALOG sets it and WM_DESTROY clears it.
  HWND dialog = nullptr;
  // The window that was in front when the panel opened: it gets the keys back at the close.
  HWND previous = nullptr;

  explicit Impl(EmulatedBox& b) : box(b) {}

  void Run(std::promise<DWORD>& started) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, before anyone posts
    // Wakes the constructor, which may return at once; `started` lives on its stack, so it must
    // not be touched after this.
    started.set_value(GetCurrentThreadId());
    // Stops on WM_QUIT, which gives 0, and on an error, which gives -1.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == kOpenPanel) {
        Show();
      } else if (msg.hwnd == nullptr && msg.message == kShutPanel) {
        break;
      } else if (!dialog || !IsDialogMessageA(dialog, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    // DestroyWindow works only on the thread that created the window, so a panel still open is
    // taken down here, before the thread ends.
    if (dialog) DestroyWindow(dialog);
  }

  void Show() {
    if (!dialog) {
      // Read before the dialog exists, since the panel itself may be in front afterwards. A second
      // Open skips this and keeps the first window noted.
      previous = GetForegroundWindow();
      // WM_INITDIALOG arrives with `this` before the call returns, so the controls are already
      // filled when the window is shown.
      dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_MACHINE_PANEL), nullptr, &Impl::Proc,
                                  reinterpret_cast<LPARAM>(this));
      if (!dialog) return;
      ShowWindow(dialog, SW_SHOW);
    }
    SetForegroundWindow(dialog);
  }

  // A window without an owner hands the foreground to nobody when it goes.
  void Close() {
    // WM_DESTROY is handled inside this call, so `dialog` is null from here on.
    DestroyWindow(dialog);
    // The old window gets the foreground only if it can still use it and no other window has taken
    // it meanwhile.
    if (previous && IsWindow(previous) && IsWindowVisible(previous) && IsWindowEnabled(previous) &&
        !GetForegroundWindow())
      SetForegroundWindow(previous);
    previous = nullptr;
  }

  // The controls from the box as it stands.
  void Refresh() {
    // Read once, so that the label and both buttons agree within one pass even if the box leaves
    // the bus midway.
    const bool plugged = box.Plugged();
    SetText(dialog, IDC_BOX_STATE, plugged ? "plugged in" : "unplugged");
    Enable(dialog, IDC_PLUG_IN, !plugged);
    Enable(dialog, IDC_UNPLUG, plugged);
    for (int input = 0; input < EmulatedBox::kInputs; ++input) {
      const Signal signal = box.InputSignal(input);
      Select(dialog, kSignalCombos[input], AllSignals(), signal);
      Select(dialog, kPictureCombos[input], AllPictures(), box.InputPicture(input));
      Enable(dialog, kPictureCombos[input], signal != Signal::None);
    }
    SetText(dialog, IDC_LOCK_STATE, !plugged ? "" : box.DecoderLocked() ? "decoder locked" : "no lock");
    const bool camera = box.CameraAttached();
    SetCheck(dialog, IDC_CAMERA, camera);
    SetCheck(dialog, IDC_TAPE, box.TapeIn());
    Enable(dialog, IDC_TAPE, camera);
  }

  void OnInitDialog() {
    // Items go in by the order of AllSignals and AllPictures, because Select and Chosen take a
    // combo box index as a place in those lists. A sorted combo box would break that.
    for (int combo : kSignalCombos)
      for (Signal signal : AllSignals())
        SendDlgItemMessageA(dialog, combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(SignalName(signal)));
    for (int combo : kPictureCombos)
      for (Picture picture : AllPictures())
        SendDlgItemMessageA(dialog, combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(PictureName(picture)));
    Refresh();
    SetTimer(dialog, kRefreshTimer, kRefreshMs, nullptr);
  }

  void OnCommand(int id, int code) {
    switch (id) {
      case IDC_PLUG_IN:
      case IDC_UNPLUG:
        if (id == IDC_PLUG_IN) {
          box.Plug();
        } else {
          box.Unplug();
        }
        // Must come before SetFocus: the other button is still disabled until the refresh, and a
        // disabled window cannot take the focus.
        Refresh();
        // The button pressed is disabled now: the keys go on at the other one.
        SetFocus(GetDlgItem(dialog, id == IDC_PLUG_IN ? IDC_UNPLUG : IDC_PLUG_IN));
        return;
      case IDC_COMPOSITE_SIGNAL:
      case IDC_SVIDEO_SIGNAL: {
        const Signal* signal = Chosen(dialog, id, AllSignals());
        // Combo boxes also report focus changes and list openings; only a changed selection may
        // reach the box.
        if (code != CBN_SELCHANGE || !signal) return;
        box.SetInputSignal(InputOf(id, kSignalCombos), *signal);
        break;
      }
      case IDC_COMPOSITE_PICTURE:
      case IDC_SVIDEO_PICTURE: {
        const Picture* picture = Chosen(dialog, id, AllPictures());
        if (code != CBN_SELCHANGE || !picture) return;
        box.SetInputPicture(InputOf(id, kPictureCombos), *picture);
        break;
      }
      case IDC_CAMERA:
        box.SetCameraAttached(IsDlgButtonChecked(dialog, IDC_CAMERA) == BST_CHECKED);
        break;
      case IDC_TAPE:
        box.SetTapeIn(IsDlgButtonChecked(dialog, IDC_TAPE) == BST_CHECKED);
        break;
      // Esc arrives here as IDCANCEL from IsDialogMessageA. It returns without the refresh below,
      // as the dialog is gone after Close.
      case IDCANCEL:
        Close();
        return;
      default:
        return;
    }
    // Shows what the box now reports rather than what was asked of it.
    Refresh();
  }

  static INT_PTR Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrA(window, DWLP_USER, lParam);
      auto* self = reinterpret_cast<Impl*>(lParam);
      self->dialog = window;
      self->OnInitDialog();
      return TRUE;
    }
    // Messages sent before WM_INITDIALOG find no pointer stored yet and get the default handling.
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrA(window, DWLP_USER));
    if (!self) return FALSE;
    switch (message) {
      case WM_COMMAND:
        self->OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
      case WM_TIMER:
        if (wParam == kRefreshTimer) self->Refresh();
        return TRUE;
      case WM_CLOSE:
        self->Close();
        return TRUE;
      case WM_DESTROY:
        KillTimer(window, kRefreshTimer);
        self->dialog = nullptr;
        return TRUE;
      default:
        return FALSE;
    }
  }
};

MachinePanel::MachinePanel(EmulatedBox& box) : impl_(std::make_unique<Impl>(box)) {
  std::promise<DWORD> started;
  std::future<DWORD> id = started.get_future();
  impl_->thread = std::thread([this, &started] { impl_->Run(started); });
  // Blocks until Run has its message queue, so an Open right after construction is not lost; it
  // also keeps `started` alive while the thread uses it.
  impl_->threadId = id.get();
}

MachinePanel::~MachinePanel() { Shut(); }

void MachinePanel::Open() {
  if (impl_->thread.joinable()) PostThreadMessageA(impl_->threadId, kOpenPanel, 0, 0);
}

// A second call, such as the destructor's after an explicit Shut, finds the thread joined and does
// nothing. It must not be called on the panel's own thread, which would wait for itself.
void MachinePanel::Shut() {
  if (!impl_->thread.joinable()) return;
  PostThreadMessageA(impl_->threadId, kShutPanel, 0, 0);
  impl_->thread.join();
}

}  // namespace lunetka
