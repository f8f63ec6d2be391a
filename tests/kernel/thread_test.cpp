// System threads, thread objects and handles.
#include <atomic>

#include "kernel_test.h"

namespace {

struct ThreadCtx {
  KEVENT go;
  std::atomic<bool> ran{false};
  std::atomic<bool> pastTerminate{false};
  std::atomic<KIRQL> irql{0xFF};
  std::atomic<PKTHREAD> self{nullptr};
};

void WaitThenReturn(PVOID context) {
  auto* c = static_cast<ThreadCtx*>(context);
  c->irql = KeGetCurrentIrql();
  c->self = KeGetCurrentThread();
  KeWaitForSingleObject(&c->go, Executive, KernelMode, FALSE, nullptr);
  c->ran = true;
}

PVOID Join(HANDLE h) {
  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object,
                                      nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  return object;
}

TEST_F(KernelTest, SystemThreadIsJoinedThroughItsThreadObject) {
  plat::test::clock::SetScale(100);
  ThreadCtx c;
  KeInitializeEvent(&c.go, NotificationEvent, FALSE);
  HANDLE h = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 WaitThenReturn, &c),
            STATUS_SUCCESS);
  PVOID thread = Join(h);
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 1);
  LARGE_INTEGER t = Relative(50'000);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);
  EXPECT_FALSE(c.ran);
  KeSetEvent(&c.go, 0, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
  EXPECT_TRUE(c.ran);
  EXPECT_EQ(c.irql.load(), PASSIVE_LEVEL);
  EXPECT_EQ(c.self.load(), thread);
  EXPECT_NE(KeGetCurrentThread(), thread);
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0);
  // Still signalled for a second waiter, until the last reference goes.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
  ObDereferenceObject(thread);
}

void Deeper(ThreadCtx* c) {
  c->ran = true;
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void TerminateFromANestedCall(PVOID context) {
  auto* c = static_cast<ThreadCtx*>(context);
  Deeper(c);
  c->pastTerminate = true;
}

TEST_F(KernelTest, PsTerminateSystemThreadEndsTheThreadWhereItIsCalled) {
  ThreadCtx c;
  HANDLE h = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 TerminateFromANestedCall, &c),
            STATUS_SUCCESS);
  PVOID thread = Join(h);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  ObDereferenceObject(thread);
  EXPECT_TRUE(c.ran);
  EXPECT_FALSE(c.pastTerminate);
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0);
}

TEST_F(KernelTest, HandlesAreCheckedAndClosedOnce) {
  ThreadCtx c;
  KeInitializeEvent(&c.go, NotificationEvent, TRUE);
  HANDLE h = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 WaitThenReturn, &c),
            STATUS_SUCCESS);
  PVOID thread = Join(h);
  EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE) << "closed already";
  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object,
                                      nullptr),
            STATUS_INVALID_HANDLE);

  Hive().CreateKey(u"Machine\\Software");
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Registry\\Machine\\Software");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  HANDLE key = nullptr;
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &oa), STATUS_SUCCESS);
  EXPECT_EQ(ObReferenceObjectByHandle(key, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object,
                                      nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
}

void EndHoldingMutex(PVOID context) {
  KeWaitForSingleObject(context, Executive, KernelMode, FALSE, nullptr);
}

TEST_F(KernelDeathTest, SystemThreadEndingWithAMutexIsABugCheck) {
  EXPECT_DEATH(
      {
        KMUTEX m{};
        KeInitializeMutex(&m, 0);
        HANDLE h = nullptr;
        PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, EndHoldingMutex,
                             &m);
        PVOID t = Join(h);
        KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
      },
      "ended while it owns mutex");
}

}  // namespace
