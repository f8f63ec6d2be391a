// The settings tests: a screen, a main window and a device the store can ask about, and a
// machine whose registry the store is loaded from and saved to.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "machine_run.h"
#include "workbench/settings.h"

class FakeSettingsHost : public ISettingsHost {
 public:
  int FullScreenWidth() override { return screenWidth; }
  int FullScreenHeight() override { return screenHeight; }
  bool MainWindowSize(int* width, int* height) override {
    if (!hasMainWindow) return false;
    *width = windowWidth;
    *height = windowHeight;
    return true;
  }
  bool IsUsb11() override { return usb11; }
  bool IsFileToDevice() override { return fileToDevice; }
  HRESULT GetTvFormat(LONG* standard) override {
    *standard = tvFormat;
    return tvFormatResult;
  }

  int screenWidth = 1280;
  int screenHeight = 1024;
  bool hasMainWindow = true;
  int windowWidth = 400;
  int windowHeight = 300;
  bool usb11 = false;
  bool fileToDevice = false;
  LONG tvFormat = 16;
  HRESULT tvFormatResult = S_OK;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSettingsHost(&host_); }
  void TearDown() override { SetSettingsHost(nullptr); }

  FakeSettingsHost host_;
  CAppSettings store_;
};

// A machine on a folder that outlives it, so that the next machine on the same folder starts
// from the hive the previous one saved, as the program does from one run to the next.
class SettingsRegistryTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    char folder[] = "/tmp/settings-machine-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    Start();
  }
  void TearDown() override {
    machine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    SettingsTest::TearDown();
  }

  void Start() {
    machine_ = std::make_unique<MachineRun>(folder_);
  }
  // The program ends and starts again: a new machine and a new store.
  void Restart() {
    machine_.reset();
    Start();
  }

  // The program's section key, opened for the test's own reads and writes.
  HKEY Section() {
    HKEY key = nullptr;
    std::string path = std::string(kAppRegistryKey) + "\\" + kSettingsSection;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                              KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  void WriteValue(const char* name, const std::string& text) {
    HKEY key = Section();
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The registry's text of a value, or "(none)".
  std::string ReadValue(const char* name) {
    HKEY key = Section();
    char data[1024] = {};
    DWORD size = sizeof data, type = 0;
    LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return "(none)";
    EXPECT_EQ(type, REG_SZ);
    return data;
  }

  std::string folder_;
  std::unique_ptr<MachineRun> machine_;
};
