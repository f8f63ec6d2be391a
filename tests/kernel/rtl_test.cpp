// Run-time library strings, interlocked operations, time and the WDM version test.
#include "kernel_test.h"

namespace {

// Exercises the run-time library by direct calls and compares each result with a fixed value. The
// string tests hand small stack buffers to counted strings, whose lengths are in bytes, and look
// at the buffer afterwards to see where writing stopped. The version tests put the same two
// queries to the platform, first with the fixture's setting and then after the test has chosen a
// version, so the choice has to come before the queries.
TEST_F(KernelTest, CountedStringsNeverOverrunTheirBuffers) {
  WCHAR buf[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
  UNICODE_STRING s{0, 8, buf};  // room for four characters, the sixth slot is a canary
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"ab"), STATUS_SUCCESS);
  EXPECT_EQ(buf[2], 0);
  // "ab" takes 4 of the 8 bytes and "cde" would need 6 more. The refused append must leave Length
  // at 4, or the next one could not fill the string exactly.
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"cde"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"cd"), STATUS_SUCCESS);
  EXPECT_EQ(s.Length, 8);
  EXPECT_EQ(buf[4], u'x') << "full: no terminator written past MaximumLength";

  UNICODE_STRING src;
  RtlInitUnicodeString(&src, u"VIDEOSOURCE12");
  s.Length = 0;
  // The source is 13 characters, 26 bytes. The copy returns no status, so the cut to 8 bytes shows
  // only in Length.
  RtlCopyUnicodeString(&s, &src);
  EXPECT_EQ(s.Length, 8);
  EXPECT_EQ(buf[4], u'x');

  WCHAR num[4];
  // Eight bytes hold "5F" and its terminator, which the u16string below relies on. "1234" fills
  // all four slots and leaves none for a terminator.
  UNICODE_STRING n{0, sizeof num, num};
  EXPECT_EQ(RtlIntegerToUnicodeString(0x5F, 16, &n), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(num), u"5F");
  EXPECT_EQ(RtlIntegerToUnicodeString(1234, 10, &n), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(RtlIntegerToUnicodeString(12, 7, &n), STATUS_INVALID_PARAMETER);
}

TEST_F(KernelTest, StringComparesFoldCaseOnlyWhenAsked) {
  UNICODE_STRING a, b, c;
  RtlInitUnicodeString(&a, u"TVP5150A");
  RtlInitUnicodeString(&b, u"tvp5150a");
  RtlInitUnicodeString(&c, u"TVP5150");
  EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
  EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));
  EXPECT_GT(RtlCompareUnicodeString(&a, &c, TRUE), 0);
  EXPECT_EQ(_wcsicmp(u"Composite", u"COMPOSITE"), 0);
  EXPECT_LT(_wcsicmp(u"NTSC", u"PAL"), 0);
  EXPECT_EQ(wcslen(u"SECAM"), 5u);
}

TEST_F(KernelTest, InterlockedOperationsReturnThePlatformsValues) {
  LONG v = 5;
  // Increment and decrement return the new value, the exchanges the old one: v goes 5, 6, 5, 9,
  // 12, stays 12, then becomes 1.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12) << "no exchange when unequal";
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  int x = 0, y = 0;
  PVOID p = &x;
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &y, &x), &x);
  EXPECT_EQ(p, &y);
}

TEST_F(KernelTest, TickCountFollowsTheClockInTimeIncrements) {
  plat::test::clock::SetNow(100 * plat::clock::kTimeIncrement + 5);
  LARGE_INTEGER ticks;
  KeQueryTickCount(&ticks);
  // The clock starts 5 units past 100 whole increments, which divides down to 100. The upper bound
  // leaves room for time passing before the query.
  EXPECT_GE(ticks.QuadPart, 100);
  EXPECT_LT(ticks.QuadPart, 200);
  EXPECT_EQ(KeQueryTimeIncrement(), 156250u);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  EXPECT_GE(now.QuadPart, 100 * plat::clock::kTimeIncrement);
}

TEST_F(KernelTest, VersionTestOffersWdm120ByDefault) {
  EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x10));
  EXPECT_TRUE(IoIsWdmVersionAvailable(1, 0x20));
  EXPECT_FALSE(IoIsWdmVersionAvailable(1, 0x30));
}

struct WdmCase {
  UCHAR major, minor;
  bool v110, v120;
};

// The casts print the bytes as numbers, not characters: {1, 0x20} gives wdm_1_20.
void PrintTo(const WdmCase& c, std::ostream* os) {
  *os << "wdm_" << int(c.major) << "_" << std::hex << int(c.minor);
}

class WdmTest : public KernelTest, public ::testing::WithParamInterface<WdmCase> {};

TEST_P(WdmTest, VersionTestOffersWhatTheTestChose) {
  plat::test::kernel::SetWdmVersion(GetParam().major, GetParam().minor);
  EXPECT_EQ(IoIsWdmVersionAvailable(1, 0x10) != 0, GetParam().v110);
  EXPECT_EQ(IoIsWdmVersionAvailable(1, 0x20) != 0, GetParam().v120);
}

INSTANTIATE_TEST_SUITE_P(Versions, WdmTest,
                         ::testing::Values(WdmCase{1, 0x20, true, true},
                                           WdmCase{1, 0x10, true, false},
                                           WdmCase{1, 0, false, false}));

}  // namespace
