// Structured storage in compound files: written by the layer, checked by an independent
// reader, read back by the layer; and the failures of bad names, modes and files.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "platform/com/storage.h"
#include "platform/win32/testing.h"
#include "platform/win32/win_error.h"
#include "tests/com/cfb_reader.h"
#include "tests/com/fixture.h"

namespace comtest {
namespace {

using StorageTest = ComTest;

// With STGM_TRANSACTED, what is written under the root reaches the file only at Commit. A test
// that releases such a root without committing loses its changes, which some tests below rely on.
constexpr DWORD kSaveGraph = STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// STGM_CREATE replaces an element that already has the name, so tests of name conflicts must spell
// out a mode without it. Elements inside a storage have to be opened with STGM_SHARE_EXCLUSIVE.
constexpr DWORD kNewStream = STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kReadStream = STGM_READ | STGM_SHARE_EXCLUSIVE;

// The same size and seed give the same bytes, so a test can call this again for the expected value
// instead of keeping a copy. A shorter run with the same seed is a prefix of a longer one, so
// streams that must be told apart need different seeds.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the byte is taken from bits
    // 16 to 23.
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

// An ASSERT in here ends only this helper: the test records the failure and carries on after the
// call. Empty data skips the loop and leaves a stream of length zero.
void WriteStream(IStorage* stg, const std::u16string& name, const std::vector<std::uint8_t>& data) {
  IStream* s = nullptr;
  ASSERT_EQ(stg->CreateStream(name.c_str(), kNewStream, 0, 0, &s), S_OK) << plat::Narrow(name);
  // In pieces, so that streams grow across sector and cutoff boundaries.
  for (std::size_t done = 0; done < data.size();) {
    // For 5000 bytes the fifth piece runs from 4000 to 5000 and so crosses the 4096-byte cutoff in
    // the middle of a write.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size() - done, 1000));
    ULONG written = 0;
    ASSERT_EQ(s->Write(data.data() + done, n, &written), S_OK);
    ASSERT_EQ(written, n);
    done += n;
  }
  s->Release();
}

// ASSERT needs a function that returns void, so failures here are recorded with EXPECT and a
// stream that did not open comes back as an empty vector.
std::vector<std::uint8_t> ReadStream(IStorage* stg, const std::u16string& name) {
  IStream* s = nullptr;
  EXPECT_EQ(stg->OpenStream(name.c_str(), nullptr, kReadStream, 0, &s), S_OK) << plat::Narrow(name);
  if (!s) return {};
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  // Asking for 10 bytes more than Stat reports makes the read run into the end, which must still
  // give S_OK with a short count. It also shows data beyond the reported size, and gives an empty
  // stream a buffer that is not empty.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.cbSize.QuadPart) + 10);
  ULONG got = 0;
  EXPECT_EQ(s->Read(data.data(), static_cast<ULONG>(data.size()), &got), S_OK);
  data.resize(got);
  s->Release();
  return data;
}

// Streams of the sizes around the format's limits, by path.
std::map<std::string, std::vector<std::uint8_t>> Sample() {
  // Streams below 4096 bytes live in 64-byte mini sectors, larger ones in 512-byte sectors, hence
  // the pair 4095 and 4096. 65 bytes just spill into a second mini sector, and 70000 bytes take
  // 137 sectors, more than the 128 entries of a single FAT sector.
  return {{"ActiveMovieGraph", Pattern(300, 1)}, {"Empty", {}},         {"Mini4095", Pattern(4095, 2)},
          {"Big4096", Pattern(4096, 3)},          {"Big", Pattern(70000, 4)}, {"Sub/Inner", Pattern(65, 5)},
          {"Sub/Deep/Leaf", Pattern(5000, 6)}};
}

TEST_F(StorageTest, WritesACompoundFileThatAnIndependentReaderAccepts) {
  const std::u16string file = WPath("graph.grf");
  auto sample = Sample();
  {
    IStorage* root = nullptr;
    ASSERT_EQ(StgCreateDocfile(file.c_str(), kSaveGraph, 0, &root), S_OK);
    IStorage* sub = nullptr;
    // Sub and Deep are opened without STGM_TRANSACTED, so their changes go straight to the parent
    // and the root's Commit is the only one needed.
    ASSERT_EQ(root->CreateStorage(u"Sub", STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &sub), S_OK);
    IStorage* deep = nullptr;
    ASSERT_EQ(sub->CreateStorage(u"Deep", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &deep), S_OK);
    for (auto& [path, data] : sample) {
      // The longer prefix is tested first, because "Sub/Deep/Leaf" also starts with "Sub/" and
      // would otherwise land in the wrong storage.
      IStorage* at = path.rfind("Sub/Deep/", 0) == 0 ? deep : path.rfind("Sub/", 0) == 0 ? sub : root;
      // For a name without a slash rfind gives npos, and npos + 1 wraps to 0, so substr keeps the
      // whole name.
      WriteStream(at, plat::Widen(path.substr(path.rfind('/') + 1)), data);
    }
    deep->Release();
    sub->Release();
    ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root->Release();
  }
  EXPECT_EQ(StgIsStorageFile(file.c_str()), S_OK);
  CfbContents c = ReadCfb(Path("graph.grf"));
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.streams, sample);
  EXPECT_EQ(c.storages, (std::vector<std::string>{"Sub", "Sub/Deep"}));
  // The small streams need 5 + 64 + 2 = 71 mini sectors for 300, 4095 and 65 bytes, and one mini
  // FAT sector describes 128.
  EXPECT_EQ(c.miniFatSectors, 1u);

  IStorage* root = nullptr;
  ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root), S_OK);
  EXPECT_EQ(ReadStream(root, u"ActiveMovieGraph"), sample["ActiveMovieGraph"]);
  EXPECT_EQ(ReadStream(root, u"activemoviegraph"), sample["ActiveMovieGraph"]) << "names compare without case";
  EXPECT_EQ(ReadStream(root, u"Big"), sample["Big"]);
  EXPECT_EQ(ReadStream(root, u"Mini4095"), sample["Mini4095"]);
  EXPECT_EQ(ReadStream(root, u"Empty"), sample["Empty"]);
  IStorage* sub = nullptr;
  ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(ReadStream(sub, u"Inner"), sample["Sub/Inner"]);
  sub->Release();

  IEnumSTATSTG* e = nullptr;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, &e), S_OK);
  std::map<std::string, std::pair<DWORD, ULONGLONG>> seen;
  STATSTG st{};
  // A null count pointer is allowed only because one element is asked for at a time. The loop ends
  // on S_FALSE, when nothing is left.
  while (e->Next(1, &st, nullptr) == S_OK) {
    seen[plat::Narrow(st.pwcsName)] = {st.type, st.cbSize.QuadPart};
    // The enumerator hands over ownership of each name, so it is freed here, once Narrow has made
    // the key from it.
    CoTaskMemFree(st.pwcsName);
  }
  e->Release();
  // Five streams and Sub lie directly in the root; what is inside Sub is not listed. The size is
  // checked before the lookups below, since operator[] would add a missing key.
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen["Sub"].first, STGTY_STORAGE);
  EXPECT_EQ(seen["Big"], std::make_pair(STGTY_STREAM, ULONGLONG{70000}));
  root->Release();
}

TEST_F(StorageTest, ManyStreamsMakeBalancedTreesOverSeveralDirectorySectors) {
  const std::u16string file = WPath("many.stg");
  std::map<std::string, std::vector<std::uint8_t>> expected;
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(file.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root), S_OK);
  for (int i = 0; i < 45; ++i) {
    // The number keeps the names distinct, while the repeated letter varies their length: 0 gives
    // "a0_" and 9 gives "jjj9_". Directory trees order names by length first, so the order of
    // creation is not the order in the tree.
    std::string name = std::string(i % 7 + 1, static_cast<char>('a' + i % 26)) + std::to_string(i) + "_";
    // Sizes run from 0 to 9284 bytes. Up to i = 19 (4009 bytes) a stream belongs in the mini
    // stream, from i = 20 (4220 bytes) in ordinary sectors.
    expected[name] = Pattern(static_cast<std::size_t>(i * 211), i);
    WriteStream(root, plat::Widen(name), expected[name]);
  }
  root->Release();  // direct mode: released is written
  CfbContents c = ReadCfb(Path("many.stg"));
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.streams, expected);
  // The 45 streams and the root entry make 46 directory entries of 128 bytes, four to a sector,
  // which needs 12 sectors.
  EXPECT_GE(c.directorySectors, 12u);
}

TEST_F(StorageTest, LargeFileKeepsFatSectorsBeyondTheHeaderInDifatSectors) {
  const std::u16string file = WPath("large.stg");
  // 9 MiB are 18432 sectors of 512 bytes, and at 128 entries each that takes at least 144 FAT
  // sectors. The header has room to list 109, so the rest must be listed in a DIFAT sector.
  auto big = Pattern(9 * 1024 * 1024, 9);  // more than 109 FAT sectors' worth
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(file.c_str(), kSaveGraph, 0, &root), S_OK);
  IStream* s = nullptr;
  ASSERT_EQ(root->CreateStream(u"Capture", kNewStream, 0, 0, &s), S_OK);
  ASSERT_EQ(s->Write(big.data(), static_cast<ULONG>(big.size()), nullptr), S_OK);
  s->Release();
  WriteStream(root, u"Small", Pattern(10, 1));
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  root->Release();

  CfbContents c = ReadCfb(Path("large.stg"));
  ASSERT_EQ(c.error, "");
  EXPECT_GT(c.fatSectors, 109u);
  EXPECT_GE(c.difatSectors, 1u);
  EXPECT_EQ(c.streams["Capture"], big);
  ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), S_OK);
  EXPECT_EQ(ReadStream(root, u"Capture"), big);
  root->Release();
}

TEST_F(StorageTest, TransactedRootKeepsTheFileUntilCommit) {
  const std::u16string file = WPath("t.stg");
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(file.c_str(), kSaveGraph, 0, &root), S_OK);
  WriteStream(root, u"Kept", Pattern(100, 1));
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // This comes after the commit and is never committed itself, so releasing the root must discard
  // it.
  WriteStream(root, u"Dropped", Pattern(100, 2));
  root->Release();
  ASSERT_EQ(StgOpenStorage(file.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                           nullptr, 0, &root),
            S_OK);
  EXPECT_EQ(ReadStream(root, u"Kept"), Pattern(100, 1));
  // The pointer starts out as a value that is not null, so the check below proves that the failing
  // call itself cleared it.
  IStream* s = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(root->OpenStream(u"Dropped", nullptr, kReadStream, 0, &s), STG_E_FILENOTFOUND);
  EXPECT_EQ(s, nullptr);
  // Revert brings back the committed content and reverts what was open.
  IStream* open = nullptr;
  ASSERT_EQ(root->CreateStream(u"Later", kNewStream, 0, 0, &open), S_OK);
  ASSERT_EQ(root->Revert(), S_OK);
  // The stream object outlives its element: calls on it fail with STG_E_REVERTED, but the caller
  // still holds a reference and has to release it.
  EXPECT_EQ(open->Write("x", 1, nullptr), STG_E_REVERTED);
  open->Release();
  EXPECT_EQ(root->OpenStream(u"Later", nullptr, kReadStream, 0, &s), STG_E_FILENOTFOUND);
  EXPECT_EQ(ReadStream(root, u"Kept"), Pattern(100, 1));
  root->Release();
}

// A commit goes to the disk like any other file write: a full or failing disk fails it, and the
// file keeps what the last good commit wrote.
TEST_F(StorageTest, ACommitThatTheDiskRefusesLeavesTheFileAsItWas) {
  const std::u16string file = WPath("d.stg");
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(file.c_str(), kSaveGraph, 0, &root), S_OK);
  WriteStream(root, u"Kept", Pattern(100, 1));
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  const std::string host = Path("d.stg");
  std::ifstream in(host, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration. The bytes are taken after the good commit, as the state that both failed commits
  // must preserve.
  const std::vector<char> before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  WriteStream(root, u"More", Pattern(20000, 2));
  const std::string& folder = dir_;
  plat::test::win32::FillDiskAt(folder, 4096);
  EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_MEDIUMFULL);
  // The small limit has to go first, or the next commit would fail for lack of space again and
  // never show the write error.
  plat::test::win32::FillDiskAt(folder, 1ull << 40);
  plat::test::win32::FailWritesAt(folder, 512, ERROR_GEN_FAILURE);
  // The same root commits a second time, so a failed commit must leave it usable with its changes
  // still pending.
  EXPECT_EQ(root->Commit(STGC_DEFAULT), STG_E_WRITEFAULT);
  plat::test::win32::FailWritesAt(folder, 0, 0);
  root->Release();
  std::ifstream again(host, std::ios::binary);
  EXPECT_EQ(std::vector<char>((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
  std::size_t files = 0;
  // The comparison adds 1 for each name that starts with "d.stg", so a leftover counts if its name
  // extends that of the target, as "d.stg.tmp" would.
  for (auto& e : std::filesystem::directory_iterator(folder)) files += e.path().filename().string().rfind("d.stg", 0) == 0;
  EXPECT_EQ(files, 1u) << "a temporary file was left behind";
}

TEST_F(StorageTest, StreamSeeksSizesAndCopies) {
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(WPath("s.stg").c_str(), kSaveGraph, 0, &root), S_OK);
  IStream* s = nullptr;
  ASSERT_EQ(root->CreateStream(u"S", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s), S_OK);
  ASSERT_EQ(s->Write("abcdef", 6, nullptr), S_OK);
  ULARGE_INTEGER pos{};
  LARGE_INTEGER move{};
  // Two back from the end of 6 bytes is position 4. The read then asks for 8 bytes, gets the 2
  // that are left and still succeeds.
  move.QuadPart = -2;
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_END, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 4u);
  char buf[8] = {};
  ULONG got = 0;
  EXPECT_EQ(s->Read(buf, 8, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "ef");
  // Seven back from the end would be position -1, which Seek must refuse.
  move.QuadPart = -7;
  EXPECT_EQ(s->Seek(move, STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
  // Seeking to 10 in a stream of 6 bytes is allowed and does not grow it. The one-byte write there
  // does, to 11 bytes.
  move.QuadPart = 10;
  ASSERT_EQ(s->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(s->Write("z", 1, nullptr), S_OK) << "writing past the end fills the gap";
  STATSTG st{};
  ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 11u);
  EXPECT_EQ(std::u16string(st.pwcsName), u"S");
  CoTaskMemFree(st.pwcsName);
  ULARGE_INTEGER size{};
  size.QuadPart = 3;
  ASSERT_EQ(s->SetSize(size), S_OK);

  IStream* copy = nullptr;
  ASSERT_EQ(root->CreateStream(u"Copy", kNewStream, 0, 0, &copy), S_OK);
  move.QuadPart = 0;
  // SetSize does not move the seek pointer, which still stands at 11 after the last write. CopyTo
  // starts from that pointer, so without the rewind it would find nothing to copy.
  s->Seek(move, STREAM_SEEK_SET, nullptr);
  ULARGE_INTEGER all{}, read{}, written{};
  // The largest possible count means "up to the end", so the counts returned are the 3 bytes that
  // remain after SetSize.
  all.QuadPart = ~0ull;
  ASSERT_EQ(s->CopyTo(copy, all, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, 3u);
  EXPECT_EQ(written.QuadPart, 3u);
  // The copy has to be closed before ReadStream opens it, since a stream that is already open
  // cannot be opened again.
  copy->Release();
  s->Release();
  EXPECT_EQ(ReadStream(root, u"Copy"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  root->Release();
}

TEST_F(StorageTest, BadNamesModesAndStates) {
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(WPath("b.stg").c_str(), kSaveGraph, 0, &root), S_OK);
  IStream* s = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(root->OpenStream(u"ActiveMovieGraph", nullptr, kReadStream, 0, &s), STG_E_FILENOTFOUND);
  EXPECT_EQ(s, nullptr);
  // The first six cases fail by name: empty, one of the four forbidden characters, or longer than
  // the 31 characters that fit with a terminator in a directory entry. The last two have good
  // names but bad modes: sharing that is not exclusive, and two access modes at once.
  struct {
    const char16_t* name;
    DWORD mode;
    HRESULT expected;
  } cases[] = {
      {u"", kNewStream, STG_E_INVALIDNAME},
      {u"a/b", kNewStream, STG_E_INVALIDNAME},
      {u"a\\b", kNewStream, STG_E_INVALIDNAME},
      {u"a:b", kNewStream, STG_E_INVALIDNAME},
      {u"a!b", kNewStream, STG_E_INVALIDNAME},
      {u"0123456789012345678901234567890X", kNewStream, STG_E_INVALIDNAME},  // 32 characters
      {u"Shared", STGM_WRITE | STGM_CREATE | STGM_SHARE_DENY_NONE, STG_E_INVALIDFLAG},
      {u"Both", STGM_WRITE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STG_E_INVALIDFLAG},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root->CreateStream(c.name, c.mode, 0, 0, &s), c.expected) << plat::Narrow(c.name);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(root->CreateStream(u"0123456789012345678901234567890", kNewStream, 0, 0, &s), S_OK) << "31 characters";
  s->Release();
  // Without STGM_CREATE a second creation must fail instead of replacing the stream. It stays open
  // through the next checks, because the refusal to open it again depends on that.
  ASSERT_EQ(root->CreateStream(u"Once", STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &s), S_OK);
  IStream* again = nullptr;
  EXPECT_EQ(root->CreateStream(u"Once", STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &again), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(root->OpenStream(u"Once", nullptr, kReadStream, 0, &again), STG_E_ACCESSDENIED) << "open already";
  // Even a read of no bytes into a null buffer has to report the access error, so the mode is
  // checked before the arguments matter.
  EXPECT_EQ(s->Read(nullptr, 0, nullptr), STG_E_ACCESSDENIED) << "opened for writing only";
  s->Release();
  ASSERT_EQ(root->OpenStream(u"Once", nullptr, kReadStream, 0, &s), S_OK);
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->DestroyElement(u"Nothing"), STG_E_FILENOTFOUND);
  // Destroying an element succeeds even while a stream on it is open; the open stream is cut off
  // instead.
  ASSERT_EQ(root->DestroyElement(u"Once"), S_OK);
  char c;
  EXPECT_EQ(s->Read(&c, 1, nullptr), STG_E_REVERTED) << "its element is gone";
  s->Release();

  // The same file opened again while this exclusive open lives.
  IStorage* second = reinterpret_cast<IStorage*>(1);
  // STGM_SHARE_DENY_NONE on the second open does not help, because the first open denies everyone
  // else.
  EXPECT_EQ(StgOpenStorage(WPath("b.stg").c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_NONE, nullptr, 0, &second),
            STG_E_SHAREVIOLATION);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(root->CreateStream(u"Late", kNewStream, 0, 0, &s), S_OK);
  root->Release();
  EXPECT_EQ(s->Write("x", 1, nullptr), STG_E_REVERTED) << "the root is gone";
  s->Release();
  // Nothing was ever committed to b.stg, but creating it left a file behind. With the root
  // released this is no sharing conflict, only an existing file and no STGM_CREATE to replace it.
  EXPECT_EQ(StgCreateDocfile(WPath("b.stg").c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
            STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(StgCreateDocfile(WPath("no/such/dir.stg").c_str(), kSaveGraph, 0, &root), STG_E_PATHNOTFOUND);
  EXPECT_EQ(StgCreateDocfile(WPath("r.stg").c_str(), STGM_CREATE | STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &root),
            STG_E_INVALIDFLAG);
  EXPECT_EQ(StgCreateDocfile(nullptr, kSaveGraph, 0, &root), STG_E_INVALIDNAME);
}

TEST_F(StorageTest, FilesThatAreNotSoundCompoundFiles) {
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its name is returned. Opening truncates, which lets the damage loop reuse one name.
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return WPath(name);
  };
  IStorage* root = nullptr;
  EXPECT_EQ(StgIsStorageFile(WPath("missing").c_str()), STG_E_FILENOTFOUND);
  EXPECT_EQ(StgOpenStorage(WPath("missing").c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
            STG_E_FILENOTFOUND);
  // 600 bytes are more than a whole 512-byte header, so the file is rejected for its content and
  // not for being short. S_FALSE counts as a success code, so callers must compare with S_OK.
  auto text = write("text.txt", std::vector<std::uint8_t>(600, 'x'));
  EXPECT_EQ(StgIsStorageFile(text.c_str()), S_FALSE);
  EXPECT_EQ(StgOpenStorage(text.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
            STG_E_FILEALREADYEXISTS);

  // A sound file, then damaged copies of it.
  const std::u16string good = WPath("good.stg");
  ASSERT_EQ(StgCreateDocfile(good.c_str(), kSaveGraph, 0, &root), S_OK);
  WriteStream(root, u"Big", Pattern(9000, 1));
  WriteStream(root, u"Small", Pattern(100, 2));
  root->Commit(STGC_DEFAULT);
  root->Release();
  std::ifstream in(Path("good.stg"), std::ios::binary);
  std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // If the undamaged file were not sound, the failures expected below would prove nothing.
  ASSERT_EQ(ReadCfb(Path("good.stg")).error, "");

  // The offsets are those of header fields, stored little-endian: bytes 00 10 00 00 read as 4096,
  // far beyond the few dozen sectors of this file.
  struct Damage {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
    HRESULT expected;
  } damages[] = {
      {"major version 5", 26, {5, 0}, STG_E_INVALIDHEADER},
      {"big-endian mark", 28, {0xFF, 0xFE}, STG_E_INVALIDHEADER},
      {"directory beyond the file", 48, {0x00, 0x10, 0, 0}, STG_E_DOCFILECORRUPT},
      {"FAT sector beyond the file", 76, {0x00, 0x10, 0, 0}, STG_E_DOCFILECORRUPT},
      {"FAT count beyond the file", 44, {0x00, 0x10, 0, 0}, STG_E_DOCFILECORRUPT},
  };
  for (const auto& d : damages) {
    // Each round starts from the sound image, so exactly one field is wrong at a time.
    auto copy = image;
    std::copy(d.bytes.begin(), d.bytes.end(), copy.begin() + d.offset);
    auto name = write("bad.stg", copy);
    EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), d.expected)
        << d.what;
    EXPECT_EQ(root, nullptr);
    if (root) root->Release();
    root = nullptr;
  }
  // 1024 bytes keep the header and one sector, so the header now refers to sectors that are no
  // longer there.
  auto truncated = write("short.stg", std::vector<std::uint8_t>(image.begin(), image.begin() + 1024));
  EXPECT_EQ(StgOpenStorage(truncated.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
            STG_E_DOCFILECORRUPT);
  // A FAT whose chain loops back on itself.
  auto looped = image;
  // The two low bytes are enough for a file this small. Sector n starts at (n + 1) * 512, since
  // the header fills the first 512 bytes.
  std::uint32_t fatSector = looped[76] | (looped[77] << 8);
  std::size_t fat = (fatSector + 1) * 512;
  std::uint32_t dirSector = looped[48] | (looped[49] << 8);
  // Each FAT entry is 4 bytes and names the next sector of its chain. The first directory sector
  // is made its own successor, so a reader that only follows the chain would never finish. One
  // byte holds the number because it is below 256 here.
  looped[fat + 4 * dirSector] = static_cast<std::uint8_t>(dirSector);
  looped[fat + 4 * dirSector + 1] = looped[fat + 4 * dirSector + 2] = looped[fat + 4 * dirSector + 3] = 0;
  auto loopName = write("loop.stg", looped);
  EXPECT_EQ(StgOpenStorage(loopName.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root),
            STG_E_DOCFILECORRUPT);
}

TEST_F(StorageTest, ElementsRenameCopyAndMove) {
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(WPath("m.stg").c_str(), kSaveGraph, 0, &root), S_OK);
  WriteStream(root, u"A", Pattern(10, 1));
  WriteStream(root, u"B", Pattern(20, 2));
  // Renaming onto a name in use is refused, and both streams stay as they were.
  EXPECT_EQ(root->RenameElement(u"A", u"B"), STG_E_ACCESSDENIED);
  ASSERT_EQ(root->RenameElement(u"A", u"C"), S_OK);
  IStorage* sub = nullptr;
  ASSERT_EQ(root->CreateStorage(u"Sub", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &sub), S_OK);
  ASSERT_EQ(root->MoveElementTo(u"C", sub, u"Moved", STGMOVE_MOVE), S_OK);
  ASSERT_EQ(root->MoveElementTo(u"B", sub, u"Copied", STGMOVE_COPY), S_OK);
  const CLSID cls = MakeGuid("0D0E0A0D-0000-4000-8000-000000000020");
  ASSERT_EQ(sub->SetClass(cls), S_OK);
  sub->Release();

  IStorage* other = nullptr;
  ASSERT_EQ(StgCreateDocfile(WPath("copy.stg").c_str(), kSaveGraph, 0, &other), S_OK);
  // With no exclusions everything is copied, including Sub with its streams and class. The source
  // was never committed, so the copy is made from its pending state, and only the target needs a
  // Commit.
  ASSERT_EQ(root->CopyTo(0, nullptr, nullptr, other), S_OK);
  ASSERT_EQ(other->Commit(STGC_DEFAULT), S_OK);
  other->Release();
  root->Release();

  CfbContents c = ReadCfb(Path("copy.stg"));
  ASSERT_EQ(c.error, "");
  // B appears twice because it was copied into Sub, while C is gone from the root because it was
  // moved.
  EXPECT_EQ(c.streams, (std::map<std::string, std::vector<std::uint8_t>>{
                           {"B", Pattern(20, 2)}, {"Sub/Moved", Pattern(10, 1)}, {"Sub/Copied", Pattern(20, 2)}}));
  ASSERT_EQ(StgOpenStorage(WPath("copy.stg").c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), S_OK);
  ASSERT_EQ(root->OpenStorage(u"Sub", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
  STATSTG st{};
  ASSERT_EQ(sub->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.clsid, cls);
  EXPECT_EQ(st.pwcsName, nullptr);
  EXPECT_EQ(sub->SetClass(GUID_NULL), STG_E_ACCESSDENIED) << "opened for reading";
  sub->Release();
  root->Release();
}

}  // namespace
}  // namespace comtest
