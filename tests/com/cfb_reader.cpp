/*
 * Loads a whole compound file into memory and checks it strictly while pulling out its contents.
 * Run goes in dependency order: header, then DIFAT and FAT, then the directory, mini FAT and mini
 * stream, then the tree walk; each step indexes into what the earlier ones built. Chain and
 * MiniGather record the sectors they take, and Tree records the entries it reaches, so sharing and
 * loops are caught across the file. A broken rule throws a Failure, which ReadCfb turns into the
 * error text.
 */
#include "tests/com/cfb_reader.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>

namespace comtest {
namespace {

// Sector numbers with a special meaning in the tables. kFree also stands for "no sibling" and "no
// child" in directory entries.
constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFat = 0xFFFFFFFD, kDif = 0xFFFFFFFC;

struct Failure {
  std::string what;
};
// Throws out of the parser at the first broken rule, so code after a call may rely on the
// condition.
void Require(bool ok, const std::string& what) {
  if (!ok) throw Failure{what};
}

class Parser {
 public:
  explicit Parser(std::vector<std::uint8_t> bytes) : f_(std::move(bytes)) {}

  void Run(CfbContents& out) {
    // Comes first because the header reads below index the bytes without a bounds check.
    Require(f_.size() >= 512 && f_.size() % 512 == 0, "file size is not a multiple of 512");
    static const std::uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i) Require(f_[i] == sig[i], "signature");
    for (int i = 8; i < 24; ++i) Require(f_[i] == 0, "header class id not zero");
    Require(U16(24) == 0x3E && U16(26) == 3, "version 3.62");
    // The shifts fix the sizes used as constants below: 1 << 9 = 512 bytes for a sector and 1 << 6
    // = 64 for a mini sector.
    Require(U16(28) == 0xFFFE && U16(30) == 9 && U16(32) == 6, "byte order or sector shifts");
    for (int i = 34; i < 40; ++i) Require(f_[i] == 0, "reserved header bytes");
    Require(U32(40) == 0, "version 3 has no directory sector count");
    Require(U32(56) == 4096, "mini stream cutoff");
    // The header takes the first 512 bytes, so a file of 1536 bytes has two sectors, numbered 0
    // and 1.
    sectors_ = f_.size() / 512 - 1;

    std::uint32_t nFat = U32(44), nDifat = U32(72);
    std::vector<std::uint32_t> fatSecs;
    // The header holds the first 109 FAT sector numbers, from offset 76 up to 512. Slots past nFat
    // must be free.
    for (std::uint32_t i = 0; i < 109; ++i) {
      std::uint32_t s = U32(76 + 4 * i);
      if (i < nFat) fatSecs.push_back(s);
      else Require(s == kFree, "unused header DIFAT entry not free");
    }
    std::uint32_t d = U32(68);
    std::vector<std::uint32_t> difatSecs;
    for (std::uint32_t k = 0; k < nDifat; ++k) {
      Require(d < sectors_, "DIFAT chain leaves the file");
      difatSecs.push_back(d);
      // A DIFAT sector has 127 numbers and then the next sector's number at byte 508. With nFat =
      // 110, the header gives 109, this loop takes one more and the other 126 slots must be free.
      for (int i = 0; i < 127; ++i) {
        std::uint32_t s = U32(Off(d) + 4 * i);
        if (fatSecs.size() < nFat) fatSecs.push_back(s);
        else Require(s == kFree, "unused DIFAT entry not free");
      }
      d = U32(Off(d) + 508);
    }
    Require(d == kEnd || (nDifat == 0 && d == kEnd), "DIFAT chain end");
    Require(fatSecs.size() == nFat, "FAT sector count");
    for (std::uint32_t s : fatSecs) {
      Require(s < sectors_, "FAT sector outside the file");
      for (int i = 0; i < 128; ++i) fat_.push_back(U32(Off(s) + 4 * i));
    }
    // Makes fat_[s] valid for every s below sectors_, which the two loops below and Chain depend
    // on.
    Require(fat_.size() >= sectors_, "FAT does not cover the file");
    for (std::uint32_t s : fatSecs) Require(fat_[s] == kFat, "FAT sector not marked in the FAT");
    for (std::uint32_t s : difatSecs) Require(fat_[s] == kDif, "DIFAT sector not marked in the FAT");

    std::vector<std::uint32_t> dirChain = Chain(U32(48));
    dir_ = Gather(dirChain, dirChain.size() * 512);
    // With a count of zero the start field is not looked at. Otherwise the chain must have just as
    // many sectors as the header says.
    std::vector<std::uint32_t> mfChain = U32(64) ? Chain(U32(60)) : std::vector<std::uint32_t>{};
    Require(mfChain.size() == U32(64), "mini FAT sector count");
    std::vector<std::uint8_t> mf = Gather(mfChain, mfChain.size() * 512);
    for (std::size_t i = 0; i < mf.size(); i += 4) miniFat_.push_back(Rd32(mf.data() + i));

    Require(Entry(0)[66] == 5, "entry 0 is not the root");
    Require(Rd32(Entry(0) + 68) == kFree && Rd32(Entry(0) + 72) == kFree, "root has siblings");
    std::uint64_t miniSize = Rd32(Entry(0) + 120);
    Require(miniSize % 64 == 0, "mini stream size");
    // The root entry's own stream holds the mini sectors, so it must be loaded before Walk reads
    // any small stream.
    if (miniSize) mini_ = Gather(Chain(Rd32(Entry(0) + 116)), miniSize);
    // Entry 0 is marked first, so a tree that links back to the root fails as a loop.
    used_.insert(0);
    Walk(Rd32(Entry(0) + 76), "", out);
    // Walk has now marked every entry it reached; whatever is left must be of type 0.
    for (std::size_t i = 0; i < dir_.size() / 128; ++i) {
      if (used_.count(i)) continue;
      Require(Entry(i)[66] == 0, "an element outside every tree");
    }
    out.fatSectors = nFat;
    out.difatSectors = nDifat;
    out.miniFatSectors = U32(64);
    out.directorySectors = static_cast<std::uint32_t>(dirChain.size());
  }

 private:
  std::uint16_t U16(std::size_t o) const { return static_cast<std::uint16_t>(f_[o] | (f_[o + 1] << 8)); }
  std::uint32_t U32(std::size_t o) const { return Rd32(f_.data() + o); }
  static std::uint32_t Rd32(const std::uint8_t* p) {
    // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
    // bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
  }
  // The added one skips the header: sector 0 starts at byte 512.
  std::size_t Off(std::uint32_t s) const { return (std::size_t(s) + 1) * 512; }
  const std::uint8_t* Entry(std::size_t id) const { return dir_.data() + id * 128; }

  std::vector<std::uint32_t> Chain(std::uint32_t s) {
    std::vector<std::uint32_t> c;
    while (s != kEnd) {
      Require(s < sectors_ && c.size() <= sectors_, "chain leaves the file or loops");
      // The set is shared by all calls, so a sector used by the directory cannot turn up again in
      // a stream. It also stops a chain that loops.
      Require(claimed_.insert(s).second, "sector in two chains");
      c.push_back(s);
      s = fat_[s];
    }
    return c;
  }
  std::vector<std::uint8_t> Gather(const std::vector<std::uint32_t>& chain, std::uint64_t size) {
    // The chain must be the shortest that holds the size: 4097 bytes need 9 sectors, as 8 give
    // only 4096. An empty chain goes with size 0 alone.
    Require(chain.size() * 512 >= size && (chain.size() == 0 || (chain.size() - 1) * 512 < size), "chain length");
    std::vector<std::uint8_t> out;
    for (std::uint32_t s : chain) out.insert(out.end(), f_.begin() + Off(s), f_.begin() + Off(s) + 512);
    out.resize(size);
    return out;
  }
  // Works like Chain and Gather together, but follows the mini FAT through the mini stream in
  // 64-byte steps.
  std::vector<std::uint8_t> MiniGather(std::uint32_t s, std::uint64_t size) {
    std::vector<std::uint8_t> out;
    std::size_t steps = 0;
    while (s != kEnd) {
      Require(s < miniFat_.size() && (s + 1) * 64 <= mini_.size() && ++steps <= miniFat_.size(), "mini chain");
      Require(miniClaimed_.insert(s).second, "mini sector in two chains");
      out.insert(out.end(), mini_.begin() + s * 64, mini_.begin() + (s + 1) * 64);
      s = miniFat_[s];
    }
    // A stream of 100 bytes must have two mini sectors: 128 is at least 100 and below 164, while
    // three would give 192.
    Require(out.size() >= size && out.size() < size + 64, "mini chain length");
    out.resize(size);
    return out;
  }

  static std::u16string Name(const std::uint8_t* e) {
    // The length is in bytes and counts the closing NUL, so a 10-letter name has length 22 and the
    // loop copies 22 / 2 - 1 = 10 units.
    std::uint16_t len = static_cast<std::uint16_t>(e[64] | (e[65] << 8));
    Require(len >= 2 && len <= 64 && len % 2 == 0, "name length");
    std::u16string n;
    for (int i = 0; i < len / 2 - 1; ++i) n.push_back(static_cast<char16_t>(e[2 * i] | (e[2 * i + 1] << 8)));
    Require(e[len - 2] == 0 && e[len - 1] == 0, "name not terminated");
    return n;
  }
  static int Compare(const std::u16string& a, const std::u16string& b) {
    // Length decides before spelling, so "b" sorts ahead of "AA". Letters are compared in upper
    // case for ASCII alone.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char16_t x = a[i] < 128 ? static_cast<char16_t>(std::toupper(a[i])) : a[i];
      char16_t y = b[i] < 128 ? static_cast<char16_t>(std::toupper(b[i])) : b[i];
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  static std::string Ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

  // Checks one sibling tree (search order and red-black rules) and returns its black height.
  int Tree(std::uint32_t id, const std::u16string* lo, const std::u16string* hi, bool parentRed,
           std::vector<std::uint32_t>& members) {
    // An empty subtree has black height 1, so a lone black node gives 2.
    if (id == kFree) return 1;
    Require(id < dir_.size() / 128 && used_.insert(id).second, "directory tree loops");
    const std::uint8_t* e = Entry(id);
    std::u16string n = Name(e);
    // The bounds are handed down from all ancestors, so a node is checked against more than its
    // parent. Being strict, they also reject two names that differ in ASCII case only.
    Require(!lo || Compare(*lo, n) < 0, "siblings out of order");
    Require(!hi || Compare(n, *hi) < 0, "siblings out of order");
    bool red = e[67] == 0;
    Require(e[67] <= 1, "colour");
    Require(!(red && parentRed), "red node with a red parent");
    int l = Tree(Rd32(e + 68), lo, &n, red, members);
    // Added between the two subtrees, which leaves the members in sorted order.
    members.push_back(id);
    int r = Tree(Rd32(e + 72), &n, hi, red, members);
    Require(l == r, "black heights differ");
    return l + (red ? 0 : 1);
  }

  void Walk(std::uint32_t top, const std::string& prefix, CfbContents& out) {
    if (top != kFree) Require(Entry(top)[67] == 1, "tree root is red");
    std::vector<std::uint32_t> members;
    Tree(top, nullptr, nullptr, false, members);
    // The sibling tree has been checked in full before any member is read or any storage entered.
    for (std::uint32_t id : members) {
      const std::uint8_t* e = Entry(id);
      std::string path = prefix + Ascii(Name(e));
      std::uint64_t size = Rd32(e + 120);
      if (e[66] == 1) {
        // Listed before the walk inside, so a storage precedes the storages it contains.
        out.storages.push_back(path);
        Walk(Rd32(e + 76), path + "/", out);
      } else {
        Require(e[66] == 2, "element type");
        Require(Rd32(e + 76) == kFree, "stream with children");
        for (int i = 100; i < 116; ++i) Require(e[i] == 0, "stream with times");
        if (size == 0) out.streams[path] = {};
        else if (size < 4096) out.streams[path] = MiniGather(Rd32(e + 116), size);
        else out.streams[path] = Gather(Chain(Rd32(e + 116)), size);
      }
    }
  }

  std::vector<std::uint8_t> f_, dir_, mini_;
  std::vector<std::uint32_t> fat_, miniFat_;
  std::size_t sectors_ = 0;
  // Two sets, because sectors and mini sectors are numbered separately: number 3 may occur once in
  // each.
  std::set<std::uint32_t> claimed_, miniClaimed_;
  std::set<std::size_t> used_;
};

}  // namespace

CfbContents ReadCfb(const std::string& path) {
  CfbContents out;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.error = "cannot open";
    return out;
  }
  // The extra parentheses keep this from being read as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    Parser(std::move(bytes)).Run(out);
  } catch (const Failure& f) {
    // Streams and storages found before the failure stay in the result, so callers must look at
    // the error first.
    out.error = f.what;
  }
  return out;
}

}  // namespace comtest
