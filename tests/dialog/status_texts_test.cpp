// The main dialog's status texts and its file choice on a machine of their own: file dialogs
// and message boxes answered as a user would, volumes mapped to folders that report their file
// system and free space.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/ui/commctrl.h"
#include "platform/ui/test.h"
#include "platform/win32/testing.h"
#include "tests/lunetka/machine_run.h"
#include "workbench/settings.h"
#include "workbench/status_texts.h"

namespace {

namespace fs = std::filesystem;
namespace wt = plat::test::win32;
namespace ut = plat::ui::test;
// Checks the functions that build the dialog's status texts with tables of inputs and expected
// strings, then the file choice that stores a picked path. The text tests need no window or disk.
// The FileChoice tests map D: to a folder, queue the user's answers to the file dialog and the
// message box, call ChooseKindFile, and compare the stored settings and the boxes shown. Answers
// must be queued before the call, which shows its dialogs and returns only after they are
// answered.
constexpr ULONGLONG kMB = 1ull << 20;

TEST(StatusTexts, TimesAndSizes) {
  const struct {
    // Times count 100 ns units, 10,000,000 to a second: 653,000,000 is 65.3 s, shown as 0:01:05.3.
    // Fractions are cut, not rounded, so 999,999, just under a tenth, shows 0.0. A negative time
    // shows as zero.
    LONGLONG time;
    const char* text;
  } times[] = {
      {36'000'000'000, "Position: 1:00:00.0"},  {5'030'000'000, "Position: 0:08:23.0"},
      {653'000'000, "Position: 0:01:05.3"},     {360'000'000'000, "Position: 10:00:00.0"},
      {999'999, "Position: 0:00:00.0"},         {-10'000'000, "Position: 0:00:00.0"},
  };
  for (const auto& c : times) EXPECT_EQ(TimeText("Position:", c.time), c.text) << c.time;
  // A tenth of a second is 1,000,000 units, so an hour gives 36,000,000,000 / 1,000,000 = 36000.
  EXPECT_EQ(TimeTenths(36'000'000'000), 36000u);

  const struct {
    // Kilobytes are used up to and including 1024 KB. One kilobyte more, 1,049,600 bytes, switches
    // to megabytes with one decimal: 1025 / 1024 shows as 1.0.
    ULONGLONG bytes;
    const char* text;
  } sizes[] = {
      {1'048'576, "File size: 1024 KB"},
      {1'049'600, "File size: 1.0 MB"},
      {0, "File size: 0 KB"},
      {5 * (1ull << 40), "File size: 5242880.0 MB"},  // past 32 bits of kilobytes
  };
  for (const auto& c : sizes) EXPECT_EQ(FileSizeText(c.bytes), c.text) << c.bytes;
  // A recorded size is in megabytes even when it is zero, unlike a file size. 5 << 32 bytes are 5
  // * 4096 = 20480 MB, a value that 32-bit arithmetic would lose.
  EXPECT_EQ(RecordedSizeText(3 * kMB / 2), "Size: 1.5 MB");
  EXPECT_EQ(RecordedSizeText(0), "Size: 0.0 MB");
  EXPECT_EQ(RecordedSizeText(5ull << 32), "Size: 20480.0 MB");
}

TEST(StatusTexts, VolumeWarnings) {
  // The largest file size on FAT32, one byte short of 4 GB. The expected 4096 MB shows that a
  // limit is rounded up to whole megabytes, where cutting would give 4095.
  const ULONGLONG fat = 0xFFFFFFFFull;
  const struct {
    // Low space is judged first: 256 MB and a fraction, cut to 256, gives that warning even on a
    // volume with a file limit, and from 257 MB the limit is reported instead. A limit of 0 means
    // none, and one of 8192 MB is high enough to go unmentioned. Id 0 means no warning.
    ULONGLONG freeBytes, limit;
    UINT id;
    ULONGLONG megabytes;
  } cases[] = {
      {200 * kMB, 0, IDS_LOW_FREE_SPACE, 200},
      {256 * kMB + kMB - 1, fat, IDS_LOW_FREE_SPACE, 256},
      {257 * kMB, fat, IDS_FILE_SIZE_LIMIT, 4096},
      {1ull << 40, fat, IDS_FILE_SIZE_LIMIT, 4096},
      {1ull << 40, 0, 0, 0},
      {(5ull << 40) + kMB, 0, 0, 0},  // 5 TiB free: no wrap into a low figure
      {1ull << 40, 8192 * kMB, 0, 0},
  };
  for (const auto& c : cases) {
    const VolumeWarning w = CheckVolume(c.freeBytes, c.limit);
    EXPECT_EQ(w.stringId, c.id) << c.freeBytes << " " << c.limit;
    EXPECT_EQ(w.megabytes, c.megabytes) << c.freeBytes << " " << c.limit;
  }
}

TEST(StatusTexts, ConversionTargetReplacesTheExtension) {
  // Only a dot inside the last path component starts an extension, so the folder "video.d" is left
  // alone. A name that begins with its only dot has no extension and gets ".mpg" added. An empty
  // result means there is no target to offer; the comparison with ".mpg" ignores case.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\video\\clip.avi", "C:\\video\\clip.mpg"},
      {"C:\\video\\clip.dv", "C:\\video\\clip.mpg"},
      {"C:\\video.d\\clip", "C:\\video.d\\clip.mpg"},
      {"C:\\video\\clip.mpg", ""},  // would overwrite its own source
      {"C:\\video\\CLIP.MPG", ""},
      {"C:\\video\\.avi", "C:\\video\\.avi.mpg"},
      {"", ""},
  };
  for (const auto& [source, target] : cases) EXPECT_EQ(DerivedMpegPath(source), target) << source;
}

TEST(StatusTexts, CameraTexts) {
  // A signal without a name of its own is still shown, by its number.
  const std::pair<LONG, const char*> modes[] = {{5038, "NTSC SD signal"},
                                                {5039, "NTSC SDL (long-play) signal"},
                                                {5040, "PAL SD signal"},
                                                {5041, "PAL SDL (long-play) signal"},
                                                {5042, "Detected camera mode: 5042"}};
  for (const auto& [signal, text] : modes) EXPECT_EQ(CameraModeText(signal), text);
  // Texts fill their fields to the last byte: no terminator is assumed.
  CameraIdentity id{};
  // Text1 is filled completely, so reading on to a terminator would run into what follows it.
  // Text2 ends at its terminator, which covers the other way a text can end.
  std::memset(id.Text1, 'A', sizeof id.Text1);
  std::strcpy(id.Text2, "DV-100");
  EXPECT_EQ(CameraIdentityText(id), std::string(32, 'A') + " DV-100");
}

// Display texts of a store for the summary: names by id, or none for a value with no name.
class NamedSettings : public CSettingsBase {
 public:
  // Each text carries its setting's id, so the expected strings show which setting stands at which
  // place. Resolution 99 returns an empty text to play a value that has no name.
  std::string Describe(UINT id, int value) override {
    if (id == SETTING_RESOLUTION_INDEX && value == 99) return {};
    return "v" + std::to_string(id) + "=" + std::to_string(value);
  }
};

TEST(StatusTexts, MpegSummaryHasTwoLinesAndStopsAtAValueWithoutText) {
  NamedSettings s;
  std::string summary;
  ASSERT_TRUE(DescribeMpegSettings(s, &summary));
  EXPECT_EQ(summary, "v400=0, v405=0, Bitrate: v402=0 Kbps\nv407=0 audio, v408=0, Bitrate: v409=0 Kbps");
  // With the default bitrate control of 0 the summary had no peak; with 1 the peak rate v403
  // follows the bitrate on the same line.
  s.SetKey(SETTING_BITRATE_CONTROL, "1");
  summary.clear();
  ASSERT_TRUE(DescribeMpegSettings(s, &summary));
  EXPECT_NE(summary.find("Bitrate: v402=0 Kbps, Peak: v403=0 Kbps\nv407"), std::string::npos) << summary;
  s.SetKey(SETTING_RESOLUTION_INDEX, "99");
  summary.clear();
  EXPECT_FALSE(DescribeMpegSettings(s, &summary));

  std::string parts;
  // An empty part is refused and adds nothing, not even a separator, so "a" comes first without a
  // comma. A null format adds the part as it is; otherwise the part replaces %s.
  EXPECT_FALSE(AppendSummaryPart("", nullptr, &parts));
  EXPECT_TRUE(AppendSummaryPart("a", nullptr, &parts));
  EXPECT_TRUE(AppendSummaryPart("b", "<%s>", &parts));
  EXPECT_EQ(parts, "a, <b>");
  // The placeholder is display text and must not be taken for a file path.
  EXPECT_EQ(StoredPathOrEmpty(kNoPathPlaceholder), "");
  EXPECT_EQ(StoredPathOrEmpty("D:\\a.mpg"), "D:\\a.mpg");
}

// Gives each test a D: drive backed by a folder of its own machine, one DV clip on it and a bare
// window to own the dialogs.
class FileChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<MachineRun>();
    // The drive's folder lies inside the machine's folder, so the machine has to exist first and
    // is released last in TearDown.
    disk_ = machine_->Folder() + "/d";
    fs::create_directories(disk_ + "/video");
    ASSERT_TRUE(wt::MapVolume("D:", disk_));
    std::ofstream(disk_ + "/video/clip.avi") << "dv";
    owner_ = wt::CreateBareWindow();
  }
  void TearDown() override {
    wt::DestroyBareWindow(owner_);
    wt::MapVolume("D:", "");
    machine_.reset();
  }
  std::string Stored(UINT id) {
    std::string path;
    // "(none)" tells a setting that was never stored from one stored empty.
    return settings_.GetString(id, &path) ? path : "(none)";
  }
  std::size_t Boxes() { return wt::MessageBoxesShown().size(); }

  std::unique_ptr<MachineRun> machine_;
  std::string disk_;
  HWND owner_ = nullptr;
  CAppSettings settings_;
};

TEST_F(FileChoice, ADvSourceStoresItsConversionTargetAndADestinationOnlyItself) {
  ut::AnswerNextFileDialog("D:\\video\\clip.avi");
  // The third argument selects the kind: 4 works on the DV file setting and 3 on the MPEG one. The
  // last is true for a source to read and false for a destination to write.
  ASSERT_TRUE(ChooseKindFile(owner_, settings_, 4, true));
  EXPECT_EQ(Stored(SETTING_DV_FILE), "D:\\video\\clip.avi");
  EXPECT_EQ(Stored(SETTING_MPEG_FILE), "D:\\video\\clip.mpg");
  const ut::ShownFileDialog open = ut::FileDialogsShown().back();
  EXPECT_FALSE(open.save);
  EXPECT_EQ(open.title, "Input File");
  EXPECT_NE(open.filter.find("DV Files (*.avi)"), std::string::npos);

  ut::AnswerNextFileDialog("D:\\video\\other.avi");
  ASSERT_TRUE(ChooseKindFile(owner_, settings_, 4, false));
  EXPECT_EQ(Stored(SETTING_DV_FILE), "D:\\video\\other.avi");
  // Writing other.avi does not derive a target: the MPEG path is still the clip.mpg of the first
  // choice.
  EXPECT_EQ(Stored(SETTING_MPEG_FILE), "D:\\video\\clip.mpg");
  const ut::ShownFileDialog save = ut::FileDialogsShown().back();
  EXPECT_TRUE(save.save);
  EXPECT_EQ(save.title, "Output File");
  // The save dialog opens at the path stored before this choice.
  EXPECT_EQ(save.initialFile, "D:\\video\\clip.avi");
  EXPECT_EQ(Boxes(), 0u) << "no warning on a roomy volume without a file limit";

  // Cancelled, or a kind without a file: nothing changes.
  ut::AnswerNextFileDialog("");
  EXPECT_FALSE(ChooseKindFile(owner_, settings_, 3, false));
  EXPECT_EQ(Stored(SETTING_MPEG_FILE), "D:\\video\\clip.mpg");
  EXPECT_FALSE(ChooseKindFile(owner_, settings_, 2, false));
}

TEST_F(FileChoice, AFatVolumeAsksAboutItsFileLimitForATarget) {
  wt::SetVolumeFileSystem(disk_, "FAT32");
  settings_.SetString(SETTING_MPEG_FILE, "D:\\video\\old.mpg");
  ut::AnswerNextFileDialog("D:\\video\\new.mpg");
  wt::AnswerNextMessageBox(IDNO);
  EXPECT_FALSE(ChooseKindFile(owner_, settings_, 3, false));
  // The path is stored only after the question is answered with Yes, so No leaves the old one
  // untouched.
  EXPECT_EQ(Stored(SETTING_MPEG_FILE), "D:\\video\\old.mpg");
  ASSERT_EQ(Boxes(), 1u);
  const wt::ShownMessageBox box = wt::MessageBoxesShown().back();
  EXPECT_EQ(box.text,
            "Due to the limitations of the file system on the target volume maximum file size is 4096 MB.\n\n"
            "Do you want to continue with the current file location?");
  EXPECT_EQ(box.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(box.caption, "Lunetka");

  ut::AnswerNextFileDialog("D:\\video\\new.mpg");
  wt::AnswerNextMessageBox(IDYES);
  EXPECT_TRUE(ChooseKindFile(owner_, settings_, 3, false));
  EXPECT_EQ(Stored(SETTING_MPEG_FILE), "D:\\video\\new.mpg");

  // A file to read has no size limit to warn of.
  ut::AnswerNextFileDialog("D:\\video\\clip.avi");
  // Two questions have been shown by now, so the check compares with this count and not with zero.
  const std::size_t before = Boxes();
  EXPECT_TRUE(ChooseKindFile(owner_, settings_, 3, true));
  EXPECT_EQ(Boxes(), before);
}

TEST_F(FileChoice, LowFreeSpaceAsksWithTheFreeMegabytes) {
  // 200 MB is under the low-space threshold, and the same figure has to appear in the question.
  wt::FillDiskAt(disk_, 200 * kMB);
  settings_.SetString(SETTING_DV_FILE, "D:\\video\\old.avi");
  ut::AnswerNextFileDialog("D:\\video\\new.avi");
  wt::AnswerNextMessageBox(IDNO);
  EXPECT_FALSE(ChooseKindFile(owner_, settings_, 4, false));
  EXPECT_EQ(Stored(SETTING_DV_FILE), "D:\\video\\old.avi");
  ASSERT_EQ(Boxes(), 1u);
  EXPECT_EQ(wt::MessageBoxesShown().back().text,
            "The selected target volume has 200 MB of free space.\n\n"
            "Do you want to continue with the current file location?");

  // A DV source converts beside itself: its volume's free space is asked about too.
  ut::AnswerNextFileDialog("D:\\video\\clip.avi");
  wt::AnswerNextMessageBox(IDYES);
  EXPECT_TRUE(ChooseKindFile(owner_, settings_, 4, true));
  // One box from the refused destination above and one from this source.
  EXPECT_EQ(Boxes(), 2u);
  EXPECT_EQ(Stored(SETTING_MPEG_FILE), "D:\\video\\clip.mpg");
}

}  // namespace
