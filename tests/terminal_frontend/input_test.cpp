// Input: keys and the mouse as the windows receive them.
#include <gtest/gtest.h>

#include "platform/terminal/input.h"
#include "tests/terminal_frontend/term_fixture.h"

#define NCURSES_NOMACROS
#include <curses.h>

namespace term_test {
namespace {

// Posts one key per code point and drops each KeyResult, so a key that was not taken shows up only
// in the caller's check of the text.
void TypeKeys(const std::u32string& text) {
  for (char32_t c : text) td::PostKey(td::Key{static_cast<int>(c), false});
}

TEST_F(FormTest, KeysTypeIntoTheFocusedEditAsCharactersOfItsText) {
  // The dialog runs on its own thread, so keys posted before the edit has the focus could miss it.
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(dialog) == name; }));
  TypeKeys(U"Abc");
  td::PostKey(td::Key{KEY_BACKSPACE, true});
  TypeKeys(U"1-é ");
  td::PostKey(td::Key{KEY_HOME, true});
  TypeKeys(U"x");
  // Backspace leaves "Ab", the second run makes it "Ab1-é ", and Home puts the x in front. The é
  // goes in as one key and reads back as two UTF-8 bytes.
  EXPECT_TRUE(uit::WaitUntil([&] { return uit::Text(name) == "xAb1-\xC3\xA9 "; })) << uit::Text(name);
}

TEST_F(FormTest, AClickAtAButtonsCellClicksIt) {
  td::Mouse mouse;
  // Fills `layout`, which PlacedOf searches; the pointers it returns point into it, so don't
  // compose again while they are in use.
  Now();
  const td::Placed* loud = PlacedOf(uit::FindControl(dialog, IDC_TERM_LOUD));
  ASSERT_NE(loud, nullptr);
  // Press and release apart, on the check box's label.
  mouse.Post(layout, td::MouseEvent{loud->shown.left + 4, loud->shown.top, td::Button::kDown});
  mouse.Post(layout, td::MouseEvent{loud->shown.left + 4, loud->shown.top, td::Button::kUp});
  EXPECT_TRUE(uit::WaitUntil([&] { return uit::CheckState(uit::FindControl(dialog, IDC_TERM_LOUD)) == BST_CHECKED; }));

  const td::Placed* button = PlacedOf(ok);
  ASSERT_NE(button, nullptr);
  mouse.Post(layout, td::MouseEvent{(button->shown.left + button->shown.right) / 2, button->shown.top, td::Button::kClick});
  // Result() blocks until the dialog ends and can be taken only once, so the wait comes first.
  ASSERT_TRUE(uit::WaitUntil([&] { return Finished(); }));
  EXPECT_EQ(Result(), IDOK);
}

TEST_F(FormTest, EscapeCancelsAndThePanelKeysStayOutsideTheWindows) {
  EXPECT_EQ(td::PostKey(td::Key{KEY_F(12), true}), td::KeyResult::kPanel);
  EXPECT_EQ(td::PostKey(td::Key{0x02, false}), td::KeyResult::kPanel);
  EXPECT_EQ(uit::Text(name), "");
  td::PostKey(td::Key{0x1B, false});
  ASSERT_TRUE(uit::WaitUntil([&] { return Finished(); }));
  EXPECT_EQ(Result(), IDCANCEL);
}

// A plain TEST opens no dialog; panel keys are still recognised.
TEST(Input, KeysWithoutAForegroundWindowGoNowhere) {
  EXPECT_EQ(td::PostKey(td::Key{'a', false}), td::KeyResult::kIgnored);
  EXPECT_EQ(td::PostKey(td::Key{KEY_F(12), true}), td::KeyResult::kPanel);
}

}  // namespace
}  // namespace term_test
