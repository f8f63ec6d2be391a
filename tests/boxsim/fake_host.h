// A host side for driving the box directly: a port and a bus that record what the box does
// to them, bulk transfers that a test can wait on, and command blocks assembled the way the
// host driver assembles them (written here independently of the box's own framing code).
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/hex_image.h"
#include "platform/base/clock.h"

namespace boxsim::testing {

constexpr LONGLONG kWait = 30 * plat::clock::kUnitsPerSecond;  // bound for waits that must end

class FakePort : public plat::usb::Port {
 public:
  struct Visit {
    bool connect;
    std::thread::id thread;
    std::vector<std::uint8_t> device;  // descriptors as a host reads them at a Connect
    std::vector<std::uint8_t> configuration;
  };
  plat::usb::Speed speed_ = plat::usb::Speed::High;
  plat::usb::Device* device = nullptr;

  plat::usb::Speed speed() const override { return speed_; }
  void Disconnect() override { Record(false); }
  void Connect() override { Record(true); }
  std::vector<Visit> visits() const {
    std::lock_guard<std::mutex> g(mutex_);
    return visits_;
  }

 private:
  void Record(bool connect) {
    Visit v{connect, std::this_thread::get_id(), {}, {}};
    if (connect) {
      v.device = device->DeviceDescriptor();
      v.configuration = device->ConfigurationDescriptor();
    }
    std::lock_guard<std::mutex> g(mutex_);
    visits_.push_back(std::move(v));
  }
  mutable std::mutex mutex_;
  std::vector<Visit> visits_;
};

class FakeBus : public plat::usb::Bus {
 public:
  FakePort port;
  std::atomic<int> unplugs{0};

  plat::usb::Port* Plug(std::shared_ptr<plat::usb::Device> device,
                        plat::usb::Speed speed) override {
    port.speed_ = speed;
    port.device = device.get();
    device->Attached(&port);
    std::lock_guard<std::mutex> g(mutex_);
    device_ = std::move(device);
    return &port;
  }
  void Unplug(plat::usb::Device* device) override {
    ++unplugs;
    device->Detached();
    std::lock_guard<std::mutex> g(mutex_);
    device_.reset();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<plat::usb::Device> device_;
};

class TestTransfer : public plat::usb::BulkTransfer {
 public:
  TestTransfer(std::uint8_t ep, std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {
    endpoint = ep;
    buffer = data.data();
    length = static_cast<std::uint32_t>(data.size());
  }
  static std::shared_ptr<TestTransfer> In(std::uint8_t ep, std::size_t size) {
    return std::make_shared<TestTransfer>(ep, std::vector<std::uint8_t>(size, 0xEE));
  }
  static std::shared_ptr<TestTransfer> Out(std::uint8_t ep, std::vector<std::uint8_t> bytes) {
    return std::make_shared<TestTransfer>(ep, std::move(bytes));
  }

  void Complete(USBD_STATUS s, std::uint32_t n) override {
    std::lock_guard<std::mutex> g(mutex_);
    ++completions_;
    if (completions_ > 1) return;
    status_ = s;
    actual_ = n;
    cv_.notify_all();
  }
  bool Completed() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return completions_ > 0;
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return plat::clock::WaitFor(cv_, lock, kWait, [&] { return completions_ > 0; });
  }
  USBD_STATUS status() const {
    std::lock_guard<std::mutex> g(mutex_);
    return status_;
  }
  std::uint32_t actual() const {
    std::lock_guard<std::mutex> g(mutex_);
    return actual_;
  }
  int completions() const {
    std::lock_guard<std::mutex> g(mutex_);
    return completions_;
  }
  std::vector<std::uint8_t> received() const {
    std::lock_guard<std::mutex> g(mutex_);
    return {data.begin(), data.begin() + actual_};
  }

  std::vector<std::uint8_t> data;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int completions_ = 0;
  USBD_STATUS status_ = USBD_STATUS_PENDING;
  std::uint32_t actual_ = 0;
};

inline plat::usb::ControlResult Vendor(plat::usb::Device& d, std::uint8_t request,
                                       std::uint16_t value, std::vector<std::uint8_t> data,
                                       std::uint16_t index = 0) {
  plat::usb::SetupPacket s{0x40, request, value, index, static_cast<std::uint16_t>(data.size())};
  return d.Control(s, data.data());
}

inline plat::usb::ControlResult HoldCpu(plat::usb::Device& d, bool hold) {
  Vendor(d, 0xA0, 0x7F92, {static_cast<std::uint8_t>(hold)});
  return Vendor(d, 0xA0, 0xE600, {static_cast<std::uint8_t>(hold)});
}

// Hold, write every data record (0xA3 above 0x1B3F, else 0xA0), release: as a host loader.
inline void Download(plat::usb::Device& d, const std::vector<HexRecord>& records) {
  HoldCpu(d, true);
  for (const HexRecord& r : records) {
    if (r.Type != kHexData) break;
    Vendor(d, r.Address > 0x1B3F ? 0xA3 : 0xA0, r.Address,
           std::vector<std::uint8_t>(r.Data, r.Data + (r.Length & 0xFF)));
  }
  HoldCpu(d, false);
}

inline std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Converts a block between the host's little-endian form and the wire (every mode is its own
// inverse).
inline void WireOrder(std::vector<std::uint8_t>& b, int swap) {
  for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
    std::uint8_t* p = &b[i];
    if (swap == 1) {
      std::swap(p[0], p[1]);
      std::swap(p[2], p[3]);
    } else if (swap == 2) {
      std::swap(p[0], p[3]);
      std::swap(p[1], p[2]);
    } else if (swap == 3) {
      std::swap(p[0], p[2]);
      std::swap(p[1], p[3]);
    }
  }
}

// A command block on the wire as the host driver sends it.
inline std::vector<std::uint8_t> CommandBlock(std::uint32_t code, bool response,
                                              std::vector<std::uint32_t> args = {},
                                              int swap = 0) {
  std::vector<std::uint8_t> b(128, 0);
  auto put = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 0x444D4E43);
  put(4, code);
  put(16, response ? 1 : 0);
  put(28, static_cast<std::uint32_t>(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) put(32 + 4 * i, args[i]);
  std::uint32_t sum = 0;
  for (std::size_t i = 28; i < 128; i += 2) sum += b[i] | b[i + 1] << 8;
  put(24, sum);
  WireOrder(b, swap);
  return b;
}

// A response as the host reads it: back in little-endian form.
struct Response {
  std::vector<std::uint8_t> bytes;
  std::uint32_t code() const { return Le32(&bytes[4]); }
  bool failed() const { return (code() & 0xF0000000) != 0; }
  std::uint32_t result(std::size_t n) const { return Le32(&bytes[32 + 4 * n]); }
};

// A running box on a fake bus: plugged bare, booted with a program carrying `productId`.
class RunningBox {
 public:
  explicit RunningBox(Config config = {}, std::uint16_t productId = 0x3071) {
    box = Box::Plug(bus, config);
    Download(*box, BuildHexImage(MakeBootProgram(0x2F1A, productId)));
    ok = box->WaitForRenumerations(1, kWait);
  }
  // The box's own thread may be inside the bus (an unplug it was told to do): unplugging
  // waits for that, before the bus goes.
  ~RunningBox() { box->Unplug(); }
  // Writes a block and, when `read`, reads the message pipe with a buffer of `size`.
  std::shared_ptr<TestTransfer> Send(std::vector<std::uint8_t> block) {
    auto out = TestTransfer::Out(kEpCommandOut, std::move(block));
    box->SubmitBulk(out);
    out->Wait();
    return out;
  }
  std::shared_ptr<TestTransfer> Read(std::size_t size = 128) {
    auto in = TestTransfer::In(kEpMessageIn, size);
    box->SubmitBulk(in);
    return in;
  }
  // Writes a wire block and reads the response; the response back in little-endian form.
  Response Exchange(std::vector<std::uint8_t> block, int swap) {
    Send(std::move(block));
    auto in = Read();
    in->Wait();
    Response r{in->received()};
    WireOrder(r.bytes, swap);
    r.bytes.resize(128, 0);
    return r;
  }
  Response Transact(std::uint32_t code, std::vector<std::uint32_t> args = {}, int swap = 0) {
    return Exchange(CommandBlock(code, true, std::move(args), swap), swap);
  }

  FakeBus bus;
  std::shared_ptr<Box> box;
  bool ok = false;
};

}  // namespace boxsim::testing
