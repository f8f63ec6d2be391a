// Kernel statuses become the Win32 errors and HRESULTs that user-mode callers see.
#include <gtest/gtest.h>

#include "platform/win32/ntstatus.h"
#include "platform/win32/win_error.h"

namespace {

// One row: a kernel status, the Win32 error expected from Win32ErrorFromNtStatus and the bits
// expected from HResultFromNtStatus. The HRESULT is kept unsigned because failures have the top
// bit set and would be negative as a signed HRESULT.
struct Case {
  NTSTATUS status;
  DWORD error;
  std::uint32_t hresult;
};

TEST(StatusTable, KernelStatusesBecomeTheirWin32Errors) {
  // A failing row's HRESULT is its Win32 error in the low 16 bits under 0x80070000:
  // ERROR_NOT_READY is 21, or 0x15, which gives 0x80070015. Success and pending both give zero, so
  // a pending status is no failure.
  const Case cases[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS, 0},
      {STATUS_PENDING, ERROR_SUCCESS, 0},
      {STATUS_DEVICE_NOT_READY, ERROR_NOT_READY, 0x80070015},
      {STATUS_PROPSET_NOT_FOUND, ERROR_SET_NOT_FOUND, 0x80070492},
      {STATUS_NOT_FOUND, ERROR_NOT_FOUND, 0x80070490},
      {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER, 0x8007007A},
      {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA, 0x800700EA},
      {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, 0x80070032},
      {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, 0x8007048F},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, 0x80070057},
      {STATUS_INVALID_PARAMETER_MIX, ERROR_INVALID_PARAMETER, 0x80070057},
      {STATUS_NO_MEMORY, ERROR_NOT_ENOUGH_MEMORY, 0x80070008},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES, 0x800705AA},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED, 0x800703E3},
      {STATUS_TIMEOUT, ERROR_TIMEOUT, 0x800705B4},
      {STATUS_IO_TIMEOUT, ERROR_SEM_TIMEOUT, 0x80070079},
      {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION, 0x80070001},
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION, 0x80070001},
      {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE, 0x8007001F},
      {STATUS_NO_MATCH, ERROR_NO_MATCH, 0x80070491},
      {STATUS_INSTANCE_NOT_AVAILABLE, ERROR_PIPE_BUSY, 0x800700E7},
      {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND, 0x80070002},
      {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED, 0x80070005},
      {STATUS_INVALID_BUFFER_SIZE, ERROR_INVALID_USER_BUFFER, 0x800706F8},
      {STATUS_DEVICE_BUSY, ERROR_BUSY, 0x800700AA},
      // A failure the table does not know is still a failure.
      {NtStatus(0xC0DE0001), ERROR_MR_MID_NOT_FOUND, 0x8007013D},
  };
  for (const auto& c : cases) {
    // The expectations below don't stop the loop, so the trace tells which row failed.
    SCOPED_TRACE(testing::Message() << std::hex << "status 0x" << static_cast<std::uint32_t>(c.status));
    EXPECT_EQ(Win32ErrorFromNtStatus(c.status), c.error);
    EXPECT_EQ(static_cast<std::uint32_t>(HResultFromNtStatus(c.status)), c.hresult);
  }
}

TEST(StatusTable, EveryFailureIsAFailedHResult) {
  // Error severity, 0xC0000000 to 0xC00002FF. The sweep takes in values with no row above, which
  // must fail as well and never turn into a success code.
  for (std::uint32_t s = 0xC0000000u; s < 0xC0000300u; ++s)
    ASSERT_TRUE(FAILED(HResultFromNtStatus(NtStatus(s)))) << std::hex << s;
  // Warning severity counts as failure too, here 0x80000000 to 0x8000002F; STATUS_BUFFER_OVERFLOW
  // is one of these.
  for (std::uint32_t s = 0x80000000u; s < 0x80000030u; ++s)
    ASSERT_TRUE(FAILED(HResultFromNtStatus(NtStatus(s)))) << std::hex << s;
}

}  // namespace
