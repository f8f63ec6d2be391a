// A client's stream requests to a ready device, as the input makes them.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/base/clock.h"
#include "tests/fuzz/input.h"
#include "tests/fuzz/targets.h"

namespace fuzz {
namespace {

using plat::clock::kUnitsPerSecond;
namespace ks = plat::ks;

// Longer than any time-out of the driver and the port; a request still out then is a hang.
constexpr LONGLONG kRequestLimit = 120 * kUnitsPerSecond;
constexpr int kMaxOps = 40;
constexpr uint32_t kMaxBuffer = 256 * 1024;
constexpr ULONG kPins = kStreamCount + 1;  // and one past the last

struct Slot {
  ks::StreamPtr stream;
};

// What a read or a write owns until it is done.
struct Transfer {
  const Slot* slot = nullptr;
  std::vector<KSSTREAM_HEADER> headers;
  std::vector<std::vector<uint8_t>> buffers;
  ks::DataRequestPtr request;
};

struct Rig {
  std::unique_ptr<StackRun> run;
  // A format each pin takes, from its own ranges (empty when none came).
  std::array<std::vector<uint8_t>, kStreamCount> formats;
  std::array<Slot, kStreamCount> slots;
  std::vector<std::unique_ptr<Transfer>> transfers;
};
Rig* g_rig = nullptr;

std::vector<uint8_t> FormatFor(Reader& in, ULONG pin) {
  const std::vector<uint8_t>& good = g_rig->formats[pin % kStreamCount];
  std::vector<uint8_t> f = good;
  const uint8_t op = in.Byte();
  if (f.size() < sizeof(KSDATAFORMAT) || op >= 200) {
    // One made of input bytes, of any declared size the buffer really has.
    f.assign(sizeof(KSDATAFORMAT) + in.Byte() * 2, 0);
    in.Fill(f.data(), f.size());
  } else if (op >= 100) {
    for (int n = 1 + in.Byte() % 4; n > 0; --n) f[in.U16() % f.size()] = in.Byte();
    if (op >= 170) f.resize(sizeof(KSDATAFORMAT) + in.Byte() % (f.size() - sizeof(KSDATAFORMAT) + 64));
  }
  auto* header = reinterpret_cast<KSDATAFORMAT*>(f.data());
  if (op < 190) header->FormatSize = static_cast<ULONG>(f.size());
  if (header->FormatSize > f.size() || header->FormatSize < sizeof(KSDATAFORMAT))
    header->FormatSize = static_cast<ULONG>(f.size());
  return f;
}

// A request still out after its stream stopped is cancelled; a cancelled one must complete.
void Wait(Transfer& t) {
  if (t.request->Wait(kRequestLimit)) return;
  t.request->Cancel();
  if (!t.request->Wait(kRequestLimit)) Fail("a cancelled data request did not complete");
}

// Waits for the requests of `slot` (all with null) and forgets them.
void WaitTransfers(const Slot* slot) {
  auto& list = g_rig->transfers;
  for (auto& t : list)
    if (slot == nullptr || t->slot == slot) Wait(*t);
  std::erase_if(list, [&](const std::unique_ptr<Transfer>& t) {
    return slot == nullptr || t->slot == slot;
  });
}

// Reads or writes with headers as the input gives them, over buffers that are really there.
void SubmitData(Reader& in, Slot& slot, bool read) {
  auto t = std::make_unique<Transfer>();
  t->slot = &slot;
  const ULONG count = 1 + in.Byte() % 3;
  const uint8_t sizeOp = in.Byte();
  ULONG headerSize = sizeof(KSSTREAM_HEADER);
  if (sizeOp >= 230) headerSize += (sizeOp - 230) * 8;  // larger headers, as KS allows
  // An array of `count` headers of `headerSize` bytes, in KSSTREAM_HEADER units.
  const std::size_t units = (count * headerSize + sizeof(KSSTREAM_HEADER) - 1) / sizeof(KSSTREAM_HEADER);
  t->headers.assign(units, KSSTREAM_HEADER{});
  auto* base = reinterpret_cast<uint8_t*>(t->headers.data());
  for (ULONG i = 0; i < count; ++i) {
    KSSTREAM_HEADER h{};
    h.Size = headerSize;
    const uint8_t lengthOp = in.Byte();
    uint32_t length = lengthOp < 128 ? 4096u * (1 + lengthOp % 64) : in.U32() % (kMaxBuffer + 1);
    t->buffers.emplace_back(length);
    if (!read) in.Fill(t->buffers.back().data(), length);
    h.Data = length ? t->buffers.back().data() : nullptr;
    h.FrameExtent = length;
    h.DataUsed = read ? 0 : length;
    const uint8_t lie = in.Byte();
    if (lie >= 220) h.DataUsed = std::min<ULONG>(length, Interesting(in));
    if (lie >= 250) h.OptionsFlags = in.U32();
    if (lie == 255) h.Size = Interesting(in) % (headerSize + 1);
    std::memcpy(base + i * headerSize, &h, sizeof h);
  }
  t->request = read ? ks::SubmitRead(*slot.stream, t->headers.data(), count)
                    : ks::SubmitWrite(*slot.stream, t->headers.data(), count);
  if (!t->request) return;
  g_rig->transfers.push_back(std::move(t));
}

void StreamProperty(Reader& in, Slot& slot) {
  static const GUID kSets[] = {KSPROPSETID_Connection, KSPROPSETID_Pin, GUID_NULL,
                               MakeGuid("5F6A7B8C-9D0E-4F1A-8B2C-3D4E5F6A7B8C")};
  KSPROPERTY p{};
  p.Set = kSets[in.Byte() % std::size(kSets)];
  p.Id = in.Byte() % 12;
  static const ULONG kFlags[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET,
                                 KSPROPERTY_TYPE_BASICSUPPORT,
                                 KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, 0};
  const uint8_t f = in.Byte();
  p.Flags = f < 250 ? kFlags[f % std::size(kFlags)] : in.U32();
  std::vector<uint8_t> prop(sizeof p + in.Byte() % 16);
  std::memcpy(prop.data(), &p, sizeof p);
  std::vector<uint8_t> data(in.Byte() % 160);
  in.Fill(data.data(), data.size());
  ULONG returned = 0;
  const NTSTATUS status = ks::StreamPropertyRequest(
      *slot.stream, reinterpret_cast<KSPROPERTY*>(prop.data()), static_cast<ULONG>(prop.size()),
      data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()), &returned);
  // More than the buffer only as the size an overflow asks for.
  if (returned > data.size() && status != STATUS_BUFFER_OVERFLOW) {
    std::fprintf(stderr, "*** set %08X id %u flags %08X: status %08X, %u bytes in a buffer of %zu\n",
                 static_cast<unsigned>(p.Set.Data1), static_cast<unsigned>(p.Id),
                 static_cast<unsigned>(p.Flags), static_cast<unsigned>(status),
                 static_cast<unsigned>(returned), data.size());
    Fail("a stream property returned more than its buffer");
  }
}

// Stops and closes every stream, and waits for every data request.
void CloseAll() {
  for (Slot& s : g_rig->slots) {
    if (!s.stream) continue;
    ks::SetStreamState(*s.stream, KSSTATE_STOP);
  }
  WaitTransfers(nullptr);
  for (Slot& s : g_rig->slots) {
    if (!s.stream) continue;
    ks::CloseStream(*s.stream);
    s.stream.reset();
  }
}

}  // namespace

bool StartStreams() {
  UseFuzzClock();
  g_rig = new Rig;
  StackOptions options;
  options.config.firmwareRunning = true;
  g_rig->run = std::make_unique<StackRun>(options);
  if (g_rig->run->Settle() != Settled::Ready) return false;
  ks::Filter& filter = *g_rig->run->filter();
  for (ULONG pin = 0; pin < kStreamCount; ++pin) {
    std::vector<std::vector<unsigned char>> ranges;
    if (ks::PinDataRanges(filter, pin, &ranges) != STATUS_SUCCESS || ranges.empty()) continue;
    std::vector<unsigned char> format;
    if (ks::PinDataFormat(filter, pin, reinterpret_cast<const KSDATARANGE*>(ranges[0].data()),
                          &format) == STATUS_SUCCESS)
      g_rig->formats[pin].assign(format.begin(), format.end());
  }
  return true;
}

void RunStreams(const uint8_t* data, std::size_t size) {
  Reader in(data, size);
  for (int op = 0; op < kMaxOps && !in.empty(); ++op) {
    const uint8_t what = in.Byte();
    Slot& slot = g_rig->slots[in.Byte() % kStreamCount];
    switch (what % 8) {
      case 0:
      case 1: {  // open
        if (slot.stream) break;
        const ULONG pin = in.Byte() % kPins;
        std::vector<uint8_t> format = FormatFor(in, pin);
        ks::StreamPtr s;
        if (ks::OpenStream(*g_rig->run->filter(), pin, reinterpret_cast<KSDATAFORMAT*>(format.data()),
                           &s) == STATUS_SUCCESS)
          slot.stream = std::move(s);
        break;
      }
      case 2: {  // a state, named or not
        if (!slot.stream) break;
        const uint8_t pick = in.Byte();
        ULONG word = pick < 200 ? pick % 4 : Interesting(in);
        KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
        ks::StreamPropertyRequest(*slot.stream, &p, sizeof p, &word, sizeof word, nullptr);
        break;
      }
      case 3: {
        if (!slot.stream) break;
        // Read as a word: a state the stream reports must be one of the four.
        KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
        ULONG word = 0xFFFFFFFF;
        if (NT_SUCCESS(ks::StreamPropertyRequest(*slot.stream, &p, sizeof p, &word, sizeof word,
                                                 nullptr)) &&
            word > KSSTATE_RUN)
          Fail("a stream reported no state");
        break;
      }
      case 4:
        if (slot.stream) StreamProperty(in, slot);
        break;
      case 5:
      case 6:
        if (slot.stream) SubmitData(in, slot, what % 8 == 5);
        break;
      default:
        if (slot.stream) {
          ks::SetStreamState(*slot.stream, KSSTATE_STOP);
          WaitTransfers(&slot);
          ks::CloseStream(*slot.stream);
          slot.stream.reset();
        }
        break;
    }
  }
  CloseAll();
}

bool StopStreams() {
  if (g_rig == nullptr) return false;
  CloseAll();
  const bool clean = g_rig->run->Finish();
  delete g_rig;
  g_rig = nullptr;
  return clean;
}

}  // namespace fuzz
