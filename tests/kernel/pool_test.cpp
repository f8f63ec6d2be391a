// Pool: tags, the checks on frees and IRQL, and failure injection.
#include "kernel_test.h"

namespace {

// Checks pool accounting by tag, injected failures, and the bug checks for misuse. The tests read
// the counters through plat::test::kernel and free what they allocate. Misuse is provoked inside
// EXPECT_DEATH, so it ends a child process only.
constexpr ULONG kWdm = POOL_TAG("Wdm ");
constexpr ULONG kOther = POOL_TAG("Othr");

TEST_F(KernelTest, PoolIsCountedByTag) {
  // The first letter sits in the lowest byte: 'Wdm ' is 0x206D6457.
  EXPECT_EQ(kWdm, static_cast<ULONG>('W' | 'd' << 8 | 'm' << 16 | ' ' << 24));
  void* a = ExAllocatePoolWithTag(NonPagedPool, 100, kWdm);
  void* b = ExAllocatePoolWithTag(PagedPool, 28, kWdm);
  void* c = ExAllocatePoolWithTag(NonPagedPool, 7, kOther);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(kWdm), 2u);
  // 100 + 28: both pool types count under one tag, in requested bytes without rounding.
  EXPECT_EQ(plat::test::kernel::PoolBytes(kWdm), 128u);
  EXPECT_EQ(plat::test::kernel::PoolBytes(kOther), 7u);
  ExFreePoolWithTag(a, kWdm);
  ExFreePool(b);
  ExFreePoolWithTag(c, kOther);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(), 0u);
}

TEST_F(KernelTest, InjectedPoolFailuresHitTheChosenAllocations) {
  // With (2, 1) the first allocation succeeds, the next two return null and the fourth succeeds
  // again.
  plat::test::kernel::FailPoolAllocations(2, 1);
  void* first = ExAllocatePoolWithTag(NonPagedPool, 8, kWdm);
  void* second = ExAllocatePoolWithTag(NonPagedPool, 8, kWdm);
  void* third = ExAllocatePoolWithTag(NonPagedPool, 8, kWdm);
  void* fourth = ExAllocatePoolWithTag(NonPagedPool, 8, kWdm);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  ExFreePool(first);
  ExFreePool(fourth);
}

TEST_F(KernelDeathTest, PoolMisuseIsABugCheck) {
  EXPECT_DEATH(
      {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kWdm);
        ExFreePoolWithTag(p, kOther);
      },
      "BAD_POOL_CALLER.*freed with tag 'Othr' but allocated with 'Wdm '");
  EXPECT_DEATH(
      {
        void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kWdm);
        ExFreePool(p);
        ExFreePool(p);
      },
      "BAD_POOL_CALLER");
  // The raised IRQL needs no lowering, as it ends with the child process.
  EXPECT_DEATH(
      {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        ExAllocatePoolWithTag(PagedPool, 8, kWdm);
      },
      "IRQL_NOT_LESS_OR_EQUAL: paged pool allocation");
}

TEST_F(KernelTest, NonPagedPoolIsFineAtDispatchLevel) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  void* p = ExAllocatePoolWithTag(NonPagedPool, 8, kWdm);
  // Lowered before the expectation, so only the allocation runs at DISPATCH_LEVEL.
  KeLowerIrql(old);
  EXPECT_NE(p, nullptr);
  ExFreePool(p);
}

}  // namespace
