// Message boxes: every box is recorded; a test's answer, the front end's presenter or the
// default button closes it.
#include "platform/win32/msgbox.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/messages.h"
#include "platform/win32/sync.h"
#include "platform/win32/testing.h"

namespace {

using plat::test::win32::ShownMessageBox;
using plat::win32::MessageBoxRequest;

// The mutex guards all the other fields. Entries in shown are appended and not removed here, so an
// index stays valid while a pointer may dangle after the vector grows. The condition variable
// signals both a new box and a new answer.
struct Boxes {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<ShownMessageBox> shown;  // answer 0 while open
  std::deque<int> queued;              // answers given in advance, in order
  bool hold = false;
  plat::win32::MessageBoxPresenter presenter = nullptr;
};

Boxes& TheBoxes() {
  static Boxes b;
  return b;
}

// The buttons of each box type, in order.
constexpr int kButtons[][3] = {
    {IDOK, 0, 0},           {IDOK, IDCANCEL, 0},   {IDABORT, IDRETRY, IDIGNORE},
    {IDYES, IDNO, IDCANCEL}, {IDYES, IDNO, 0},     {IDRETRY, IDCANCEL, 0},
};

// Records the box as open, then takes the first source that applies: a queued answer, a held box's
// later answer, the presenter, the default button.
int Show(MessageBoxRequest request) {
  if (request.owner && !IsWindow(request.owner))
    return plat::win32::detail::Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  // Type values 6 to 15 fit the mask but have no row in kButtons.
  if ((request.type & MB_TYPEMASK) > MB_RETRYCANCEL)
    return plat::win32::detail::Fail(ERROR_INVALID_PARAMETER, 0);
  request.thread = GetCurrentThreadId();
  auto& b = TheBoxes();
  std::unique_lock<std::mutex> lock(b.mutex);
  const std::size_t index = b.shown.size();
  b.shown.push_back(ShownMessageBox{request.owner, request.text, request.caption, request.type,
                                    request.thread, 0});
  // Wakes a WaitForMessageBox caller, which can run once this thread waits or unlocks.
  b.cv.notify_all();
  int answer = 0;
  if (!b.queued.empty()) {
    answer = b.queued.front();
    b.queued.pop_front();
  } else if (b.hold) {
    // A test answers it, in its own time.
    b.cv.wait(lock, [&] { return b.shown[index].answer != 0; });
    return b.shown[index].answer;
  } else if (auto presenter = b.presenter) {
    // The presenter runs unlocked, since it may take long and the mutex is not recursive: a
    // presenter that itself shows a box would otherwise deadlock. Other threads can add boxes
    // meanwhile, which is why the entry is reached by index afterwards.
    lock.unlock();
    answer = presenter(request);
    lock.lock();
  } else {
    answer = plat::win32::DefaultButton(request.type);
  }
  b.shown[index].answer = answer;
  b.cv.notify_all();
  return answer;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return Show(MessageBoxRequest{owner, text ? text : "", caption ? caption : "Error", type, 0});
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return Show(MessageBoxRequest{owner, text ? plat::Narrow(text) : std::string(),
                                caption ? plat::Narrow(caption) : std::string("Error"), type, 0});
}

namespace plat::win32 {

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  auto& b = TheBoxes();
  std::lock_guard<std::mutex> g(b.mutex);
  MessageBoxPresenter old = b.presenter;
  b.presenter = presenter;
  return old;
}

int DefaultButton(UINT type) {
  UINT kind = type & MB_TYPEMASK;
  if (kind > MB_RETRYCANCEL) return 0;
  // The flag's bits 8 to 11 become a button index. MB_YESNO with MB_DEFBUTTON2 is 0x104: kind 4,
  // index 1, so IDNO. An index past the type's last button, such as MB_OK with MB_DEFBUTTON2,
  // falls back to the first.
  UINT def = (type & MB_DEFMASK) >> 8;
  const int* buttons = kButtons[kind];
  return def < 3 && buttons[def] ? buttons[def] : buttons[0];
}

}  // namespace plat::win32

namespace plat::test::win32 {

void AnswerNextMessageBox(int answer) {
  auto& b = TheBoxes();
  std::lock_guard<std::mutex> g(b.mutex);
  b.queued.push_back(answer);
}

// The setting is read when a box is shown. Turning it off does not release a box already waiting,
// which still needs AnswerMessageBox.
void HoldMessageBoxes(bool hold) {
  auto& b = TheBoxes();
  std::lock_guard<std::mutex> g(b.mutex);
  b.hold = hold;
}

bool WaitForMessageBox(LONGLONG units, ShownMessageBox* box) {
  auto& b = TheBoxes();
  std::unique_lock<std::mutex> lock(b.mutex);
  const ShownMessageBox* open = nullptr;
  bool found = plat::clock::WaitFor(b.cv, lock, units, [&] {
    for (auto& s : b.shown)
      if (s.answer == 0) {
        open = &s;
        return true;
      }
    return false;
  });
  // The copy is made while the lock is still held, because open points into the vector.
  if (found && box) *box = *open;
  return found;
}

bool AnswerMessageBox(int answer) {
  // Zero marks an open box, so it cannot serve as an answer.
  if (answer == 0) return false;
  auto& b = TheBoxes();
  std::lock_guard<std::mutex> g(b.mutex);
  // The oldest open box is answered first, one per call.
  for (auto& s : b.shown)
    if (s.answer == 0) {
      s.answer = answer;
      b.cv.notify_all();
      return true;
    }
  return false;
}

std::vector<ShownMessageBox> MessageBoxesShown() {
  auto& b = TheBoxes();
  std::lock_guard<std::mutex> g(b.mutex);
  return b.shown;
}

}  // namespace plat::test::win32
