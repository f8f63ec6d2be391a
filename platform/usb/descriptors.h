// Walking a descriptor buffer without trusting the lengths inside it. Not for drivers.
#pragma once
#include "platform/usb/usb.h"

namespace plat::usb::detail {

// The descriptor that starts at `p` when it lies wholly inside [base, base + total) and its
// bLength is at least 2; null otherwise (a length of 0 or 1, or one that runs past the end).
inline const USB_COMMON_DESCRIPTOR* DescriptorAt(const void* base, ULONG total, const void* p) {
  auto* b = static_cast<const UCHAR*>(base);
  auto* q = static_cast<const UCHAR*>(p);
  if (!b || !q || q < b) return nullptr;
  const ULONG offset = static_cast<ULONG>(q - b);
  if (offset >= total || total - offset < 2) return nullptr;
  const UCHAR length = q[0];
  if (length < 2 || length > total - offset) return nullptr;
  return reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(q);
}

inline const void* NextDescriptor(const USB_COMMON_DESCRIPTOR* d) {
  return reinterpret_cast<const UCHAR*>(d) + d->bLength;
}

}  // namespace plat::usb::detail
