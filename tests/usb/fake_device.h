// A small USB device model for the bus tests: descriptor tables, a log of control requests,
// bytes waiting on IN endpoints and bytes received on OUT endpoints.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/usb/host.h"

namespace fake {

struct Endpoint {
  std::uint8_t address;
  std::uint16_t maxPacket;
  std::uint8_t attributes = USB_ENDPOINT_TYPE_BULK;
};

inline std::vector<std::uint8_t> DeviceDescriptor(std::uint16_t vid, std::uint16_t pid) {
  return {18, USB_DEVICE_DESCRIPTOR_TYPE, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64,
          static_cast<std::uint8_t>(vid), static_cast<std::uint8_t>(vid >> 8),
          static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8),
          0x00, 0x01, 1, 2, 0, 1};
}

// A configuration (value 1) with one interface per list of endpoints.
inline std::vector<std::uint8_t> Configuration(const std::vector<std::vector<Endpoint>>& interfaces) {
  std::vector<std::uint8_t> c = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0,
                                 static_cast<std::uint8_t>(interfaces.size()), 1, 0, 0x80, 250};
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    const auto& eps = interfaces[i];
    c.insert(c.end(), {9, USB_INTERFACE_DESCRIPTOR_TYPE, static_cast<std::uint8_t>(i), 0,
                       static_cast<std::uint8_t>(eps.size()), 0xFF, 0x01, 0x02, 0});
    for (const Endpoint& e : eps)
      c.insert(c.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, e.address, e.attributes,
                         static_cast<std::uint8_t>(e.maxPacket),
                         static_cast<std::uint8_t>(e.maxPacket >> 8), 0});
  }
  c[2] = static_cast<std::uint8_t>(c.size());
  c[3] = static_cast<std::uint8_t>(c.size() >> 8);
  return c;
}

// The running box's interface: OUT 2, OUT 4, IN 6, IN 8.
inline std::vector<Endpoint> FourPipes(std::uint16_t maxPacket) {
  return {{0x02, maxPacket}, {0x04, maxPacket}, {0x86, maxPacket}, {0x88, maxPacket}};
}

class Device : public plat::usb::Device {
 public:
  Device(std::vector<std::uint8_t> device, std::vector<std::uint8_t> config)
      : device_(std::move(device)), config_(std::move(config)) {}

  // An IN transfer that got some bytes but is not full stays open (until full or cancelled).
  bool holdPartial = false;
  // An OUT transfer takes at most this many bytes (a short write).
  std::uint32_t outLimit = 0xFFFFFFFF;

  void SetDescriptors(std::vector<std::uint8_t> device, std::vector<std::uint8_t> config) {
    std::lock_guard<std::mutex> g(m_);
    device_ = std::move(device);
    config_ = std::move(config);
  }
  plat::usb::Port* port() const { return port_; }

  std::vector<std::uint8_t> DeviceDescriptor() override {
    std::lock_guard<std::mutex> g(m_);
    return device_;
  }
  std::vector<std::uint8_t> ConfigurationDescriptor() override {
    std::lock_guard<std::mutex> g(m_);
    return config_;
  }
  plat::usb::ControlResult Control(const plat::usb::SetupPacket& s, std::uint8_t* data) override {
    std::lock_guard<std::mutex> g(m_);
    setups_.push_back(s);
    if ((s.bmRequestType & 0x80) && data)
      for (std::uint16_t i = 0; i < s.wLength; ++i) data[i] = static_cast<std::uint8_t>(i);
    return {USBD_STATUS_SUCCESS, s.wLength};
  }

  void SubmitBulk(std::shared_ptr<plat::usb::BulkTransfer> t) override {
    std::unique_lock<std::mutex> g(m_);
    ++bulkSeen_;
    if (!t->in()) {
      const std::uint32_t n = std::min(t->length, outLimit);
      auto& out = out_[t->endpoint];
      out.insert(out.end(), t->buffer, t->buffer + n);
      g.unlock();
      t->Complete(USBD_STATUS_SUCCESS, n);
      return;
    }
    held_.push_back({t, 0});
    ServeLocked(g);
  }

  void CancelBulk(plat::usb::BulkTransfer* t) override {
    std::unique_lock<std::mutex> g(m_);
    for (auto it = held_.begin(); it != held_.end(); ++it)
      if (it->t.get() == t) {
        Held h = *it;
        held_.erase(it);
        g.unlock();
        h.t->Complete(USBD_STATUS_CANCELED, h.got);
        return;
      }
  }

  // Bytes the device has to send on an IN endpoint.
  void Feed(std::uint8_t endpoint, const std::vector<std::uint8_t>& bytes) {
    std::unique_lock<std::mutex> g(m_);
    auto& in = in_[endpoint];
    in.insert(in.end(), bytes.begin(), bytes.end());
    ServeLocked(g);
  }
  // Waits until `n` IN transfers are held by the device.
  void WaitHeld(std::size_t n) {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [&] { return held_.size() >= n; });
  }

  std::vector<plat::usb::SetupPacket> Setups() {
    std::lock_guard<std::mutex> g(m_);
    return setups_;
  }
  std::vector<std::uint8_t> Received(std::uint8_t endpoint) {
    std::lock_guard<std::mutex> g(m_);
    return out_[endpoint];
  }
  int BulkSeen() {
    std::lock_guard<std::mutex> g(m_);
    return bulkSeen_;
  }

 private:
  struct Held {
    std::shared_ptr<plat::usb::BulkTransfer> t;
    std::uint32_t got;
  };

  // Moves waiting bytes into held IN transfers; completes those that are done, unlocked.
  void ServeLocked(std::unique_lock<std::mutex>& g) {
    std::vector<Held> done;
    for (auto it = held_.begin(); it != held_.end();) {
      auto& in = in_[it->t->endpoint];
      const std::uint32_t n =
          std::min<std::uint32_t>(it->t->length - it->got, static_cast<std::uint32_t>(in.size()));
      if (n) std::memcpy(it->t->buffer + it->got, in.data(), n);
      in.erase(in.begin(), in.begin() + n);
      it->got += n;
      if (it->got == it->t->length || (it->got > 0 && !holdPartial)) {
        done.push_back(*it);
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    cv_.notify_all();
    g.unlock();
    for (auto& h : done) h.t->Complete(USBD_STATUS_SUCCESS, h.got);
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::uint8_t> device_, config_;
  std::vector<plat::usb::SetupPacket> setups_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> in_, out_;
  std::vector<Held> held_;
  int bulkSeen_ = 0;
};

}  // namespace fake
