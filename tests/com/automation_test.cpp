// BSTR, VARIANT and the memory property bag.
#include "tests/com/fixture.h"

namespace comtest {
namespace {

using AutomationTest = ComTest;

// The length is passed because counting up to the NUL would stop at 2. The prefix in front of the
// text holds bytes, so five characters of two bytes give 10.
TEST_F(AutomationTest, BstrKeepsItsByteLengthBeforeTheText) {
  const OLECHAR text[] = u"ab\0cd";
  BSTR s = SysAllocStringLen(text, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u) << "an embedded NUL is part of the string";
  EXPECT_EQ(SysStringByteLen(s), 10u);
  EXPECT_EQ(reinterpret_cast<const ULONG*>(s)[-1], 10u);
  EXPECT_EQ(s[5], u'\0');
  EXPECT_EQ(std::u16string(s, 5), std::u16string(text, 5));
  SysFreeString(s);

  BSTR t = SysAllocString(u"FriendlyName");
  EXPECT_EQ(SysStringLen(t), 12u);
  SysFreeString(t);
  // A null source with a length gives zeroed characters. The comparison reads four, the three
  // asked for and the terminator behind them.
  BSTR blank = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 3u);
  EXPECT_EQ(std::u16string(blank, 4), std::u16string(4, u'\0'));
  SysFreeString(blank);

  // Null stands for an empty string: its length is 0 and freeing it does nothing.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST_F(AutomationTest, VariantCopiesDeepAndClearsWhatItOwns) {
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(u"Capture");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.vt, VT_BSTR);
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(std::u16string(b.bstrVal), u"Capture");
  // Counted against the fixture's starting value. Both variants own a string of their own, hence
  // two more.
  EXPECT_EQ(plat::test::com::LiveBstrs(), bstrs_ + 2);

  Counted object;
  VARIANT u;
  VariantInit(&u);
  u.vt = VT_UNKNOWN;
  u.punkVal = &object;
  // The variant holds a reference of its own, so that clearing it is balanced. The object starts
  // at 1, this makes 2 and the copy 3, and the two clears lead back to 1.
  object.AddRef();
  ASSERT_EQ(VariantCopy(&b, &u), S_OK) << "the old BSTR of b is freed";
  EXPECT_EQ(plat::test::com::LiveBstrs(), bstrs_ + 1);
  EXPECT_EQ(object.refs, 3u);
  EXPECT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(VariantClear(&u), S_OK);
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(u.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&a), S_OK);

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7F;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&a, &bad), DISP_E_BADVARTYPE);
}

// One row of the table. Either value or text is used, depending on from, and result counts only
// when S_OK is expected.
struct Conversion {
  VARTYPE from;
  long long value;  // for integer sources
  const char16_t* text;  // for BSTR sources
  VARTYPE to;
  HRESULT expected;
  long long result;
};

TEST_F(AutomationTest, ChangeTypeConvertsIntegersAndText) {
  // Values out of range overflow, such as 70000 for a VT_I2 that ends at 32767. Text that is not
  // wholly a number, including empty text, is a type mismatch.
  const Conversion cases[] = {
      {VT_I4, -1, nullptr, VT_UI4, DISP_E_OVERFLOW, 0},
      {VT_UI4, 0xFFFFFFFF, nullptr, VT_I4, DISP_E_OVERFLOW, 0},
      {VT_UI4, 70000, nullptr, VT_I4, S_OK, 70000},
      {VT_I4, 70000, nullptr, VT_I2, DISP_E_OVERFLOW, 0},
      {VT_BSTR, 0, u"42", VT_I4, S_OK, 42},
      {VT_BSTR, 0, u"-3", VT_UI4, DISP_E_OVERFLOW, 0},
      {VT_BSTR, 0, u"4x", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {VT_BSTR, 0, u"", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {VT_I4, 5, nullptr, VT_UNKNOWN, DISP_E_TYPEMISMATCH, 0},
  };
  for (const auto& c : cases) {
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = c.from;
    // The union member has to fit vt, or the conversion would read the wrong one.
    if (c.from == VT_BSTR) src.bstrVal = SysAllocString(c.text);
    else if (c.from == VT_UI4) src.ulVal = static_cast<ULONG>(c.value);
    else src.lVal = static_cast<LONG>(c.value);
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.expected) << c.from << "->" << c.to;
    if (c.expected == S_OK) {
      EXPECT_EQ(dst.vt, c.to);
      EXPECT_EQ(c.to == VT_I4 ? dst.lVal : static_cast<long long>(dst.ulVal), c.result);
    }
    VariantClear(&src);
    VariantClear(&dst);
  }
  VARIANT n;
  VariantInit(&n);
  n.vt = VT_I4;
  n.lVal = -17;
  // Source and target are the same variant, so the number has to be read before the string
  // overwrites it.
  ASSERT_EQ(VariantChangeType(&n, &n, 0, VT_BSTR), S_OK) << "in place";
  EXPECT_EQ(std::u16string(n.bstrVal), u"-17");
  VariantClear(&n);
}

TEST_F(AutomationTest, MemoryPropertyBagReadsWhatWasWritten) {
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(plat::com::CreateMemoryPropertyBag(&bag), S_OK);
  ASSERT_EQ(WriteBagText(bag, u"FriendlyName", u"AV Box Capture"), S_OK);
  ASSERT_EQ(WriteBagText(bag, u"Merit", u"12"), S_OK);
  VARIANT v;
  VariantInit(&v);

  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(bag->Read(u"friendlyname", &out, nullptr), S_OK) << "names compare without case";
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(out.bstrVal), u"AV Box Capture");
  VariantClear(&out);
  // The type on entry is a request: VT_EMPTY takes the value as stored, while VT_I4 turns the text
  // "12" into the number 12.
  out.vt = VT_I4;
  ASSERT_EQ(bag->Read(u"Merit", &out, nullptr), S_OK) << "converted to the asked type";
  EXPECT_EQ(out.lVal, 12);
  // VariantInit is enough here because an integer owns nothing. After a string it would leak the
  // text.
  VariantInit(&out);
  EXPECT_EQ(bag->Read(u"DevicePath", &out, nullptr), E_INVALIDARG);
  EXPECT_EQ(out.vt, VT_EMPTY);
  out.vt = VT_I4;
  // The name exists, but its text is no number, so the error differs from the one for a missing
  // name.
  EXPECT_EQ(bag->Read(u"FriendlyName", &out, nullptr), DISP_E_TYPEMISMATCH);

  v.vt = VT_I4;
  v.lVal = 9;
  // The new value may have another type, and the lookup for the replacement ignores case like the
  // one for reading.
  ASSERT_EQ(bag->Write(u"FRIENDLYNAME", &v), S_OK) << "replaces, freeing the old text";
  VariantInit(&out);
  ASSERT_EQ(bag->Read(u"FriendlyName", &out, nullptr), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 9);
  EXPECT_EQ(bag->Read(nullptr, &out, nullptr), E_POINTER);
  bag->Release();
}

}  // namespace
}  // namespace comtest
