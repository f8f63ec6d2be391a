// Compound File Binary format. Layout written: header, directory sectors, mini FAT sectors,
// the mini stream, the large streams, FAT sectors, then DIFAT sectors when the FAT outgrows
// the header's 109 entries.
#include "platform/com/compound_file.h"

#include <algorithm>
#include <cstring>

#include "platform/base/strings.h"

namespace plat::com::cfb {
namespace {

// These markers share the number space of sectors but lie at its top, so one that turns up as a
// sector number fails the range checks in Reader.
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
// The same number as kFreeSect in another space: it means no directory entry in the left, right
// and child links.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

constexpr std::size_t kSector = 512;
constexpr std::size_t kMiniSector = 64;
constexpr std::size_t kDirEntry = 128;
// The list starts at byte 76 of the 512-byte header: (512 - 76) / 4 = 109.
constexpr std::size_t kHeaderDifat = 109;
constexpr std::size_t kFatPerSector = kSector / 4;

constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;
constexpr std::uint8_t kRed = 0;
constexpr std::uint8_t kBlack = 1;

// The Put and Get helpers go byte by byte, low byte first, so they depend on neither the machine's
// byte order nor alignment: 0x1234 is stored as 34 12.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
  // The top byte is cast first, because as an int a value of 128 or more shifted by 24 would reach
  // the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | (std::uint64_t{Get32(p + 4)} << 32); }

void PutGuid(std::uint8_t* p, const GUID& g) {
  Put32(p, g.Data1);
  Put16(p + 4, g.Data2);
  Put16(p + 6, g.Data3);
  // Data4 is a row of bytes, not a number, so it is copied unswapped.
  std::memcpy(p + 8, g.Data4, 8);
}
GUID GetGuid(const std::uint8_t* p) {
  GUID g{Get32(p), Get16(p + 4), Get16(p + 6), {}};
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}
void PutTime(std::uint8_t* p, const FILETIME& t) {
  Put32(p, t.dwLowDateTime);
  Put32(p + 4, t.dwHighDateTime);
}
FILETIME GetTime(const std::uint8_t* p) { return FILETIME{Get32(p), Get32(p + 4)}; }

// Rounds up: 65 bytes in units of 64 give (65 + 63) / 64 = 2, and 0 gives 0.
std::size_t Ceil(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit; }

// ---- Writing ---------------------------------------------------------------------------------

struct DirOut {
  // Points into the caller's tree, which must stay unchanged until Writer::Run returns.
  const Element* element;
  std::uint8_t type;
  std::uint8_t color = kBlack;
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;
};

// Works in two passes: AddSiblings and Build flatten the element tree into dir_, then Run assigns
// sectors and fills the image. An entry's index in dir_ is its number in the file, so entries must
// not be reordered once added.
class Writer {
 public:
  std::vector<std::uint8_t> Run(const Element& root);

 private:
  std::uint32_t AddSiblings(const std::vector<std::shared_ptr<Element>>& children);
  std::uint32_t Build(const std::vector<const Element*>& sorted, std::size_t lo, std::size_t hi,
                      int depth, int redDepth);
  void WriteEntry(std::uint8_t* p, const DirOut& d) const;

  std::vector<DirOut> dir_;
};

// The siblings of one storage as a balanced search tree. Coloured red-black: when the deepest
// level is not full its nodes are red, every other node black, so that every path from the
// root to a leaf passes the same number of black nodes.
std::uint32_t Writer::AddSiblings(const std::vector<std::shared_ptr<Element>>& children) {
  std::vector<const Element*> sorted;
  for (auto& c : children) sorted.push_back(c.get());
  // Build takes this order for granted; it makes the result a search tree under CompareNames.
  std::sort(sorted.begin(), sorted.end(),
            [](const Element* a, const Element* b) { return CompareNames(a->name, b->name) < 0; });
  std::size_t n = sorted.size();
  // Finds the least number of levels that holds n nodes. For n = 4 that is 3, since two levels
  // hold 3; a full tree would have 7, so depth 2 becomes red. For n = 3 two levels are full, and
  // -1 colours nothing red.
  int levels = 0;
  while ((std::size_t{1} << levels) - 1 < n) ++levels;
  bool full = n == (std::size_t{1} << levels) - 1;
  return Build(sorted, 0, n, 0, full ? -1 : levels - 1);
}

std::uint32_t Writer::Build(const std::vector<const Element*>& sorted, std::size_t lo,
                            std::size_t hi, int depth, int redDepth) {
  if (lo >= hi) return kNoStream;
  // The two sides differ by at most one node, so only the deepest level can have gaps, which the
  // colouring relies on.
  std::size_t mid = lo + (hi - lo) / 2;
  const Element* e = sorted[mid];
  auto id = static_cast<std::uint32_t>(dir_.size());
  DirOut d{e, e->type == STGTY_STORAGE ? kTypeStorage : kTypeStream};
  d.color = depth == redDepth ? kRed : kBlack;
  if (d.type == kTypeStorage) d.start = 0;
  dir_.push_back(d);
  std::uint32_t left = Build(sorted, lo, mid, depth + 1, redDepth);
  std::uint32_t right = Build(sorted, mid + 1, hi, depth + 1, redDepth);
  // Set by index once both calls are done: they append to dir_ and may move it, so a reference
  // taken earlier would dangle.
  dir_[id].left = left;
  dir_[id].right = right;
  if (d.type == kTypeStorage) {
    // The children form a separate tree, reached only through this entry's child link.
    std::uint32_t child = AddSiblings(e->children);
    dir_[id].child = child;
  }
  return id;
}

void Writer::WriteEntry(std::uint8_t* p, const DirOut& d) const {
  const Element& e = *d.element;
  std::size_t chars = std::min(e.name.size(), kMaxNameChars);
  for (std::size_t i = 0; i < chars; ++i) Put16(p + 2 * i, e.name[i]);
  // Counts bytes with the terminator: "Data" gives (4 + 1) * 2 = 10. The terminator itself is
  // already there, as Run starts from a zeroed image.
  Put16(p + 64, static_cast<std::uint16_t>((chars + 1) * 2));
  p[66] = d.type;
  p[67] = d.color;
  Put32(p + 68, d.left);
  Put32(p + 72, d.right);
  Put32(p + 76, d.child);
  // For a stream these fields stay zero. The root gets a modification time but no creation time,
  // and Reader::Run reads it back the same way.
  if (d.type != kTypeStream) {
    PutGuid(p + 80, e.clsid);
    Put32(p + 96, e.stateBits);
    if (d.type == kTypeStorage) PutTime(p + 100, e.ctime);
    PutTime(p + 108, e.mtime);
  }
  Put32(p + 116, d.start);
  Put64(p + 120, d.size);
}

std::vector<std::uint8_t> Writer::Run(const Element& root) {
  dir_.clear();
  // The root must be entry 0; Reader::Run looks for it there.
  dir_.push_back(DirOut{&root, kTypeRoot});
  std::uint32_t top = AddSiblings(root.children);
  dir_[0].child = top;

  // Streams below the cutoff go into the mini stream, each from a mini sector of its own.
  std::size_t miniSectors = 0;
  // Holds pointers into dir_, so nothing may be added to dir_ from here on.
  std::vector<DirOut*> large;
  for (auto& d : dir_) {
    if (d.type != kTypeStream) continue;
    d.size = d.element->data.size();
    // An empty stream keeps kEndOfChain as its start and takes no sector.
    if (d.size == 0) continue;
    if (d.size < kMiniStreamCutoff) {
      // Counts mini sectors within the mini stream, not sectors of the file. After a first stream
      // of 65 bytes, which takes two, the next one starts at 2.
      d.start = static_cast<std::uint32_t>(miniSectors);
      miniSectors += Ceil(d.size, kMiniSector);
    } else {
      large.push_back(&d);
    }
  }
  std::size_t dirSectors = Ceil(dir_.size(), kSector / kDirEntry);
  std::size_t miniFatSectors = Ceil(miniSectors, kFatPerSector);
  std::size_t miniStreamBytes = miniSectors * kMiniSector;
  std::size_t miniStreamSectors = Ceil(miniStreamBytes, kSector);

  // Each region starts where the one before ends, counted in sectors after the header. With 2
  // directory, 1 mini FAT and 3 mini stream sectors, the first large stream starts at 6.
  std::size_t next = 0;
  std::size_t dirStart = next;
  next += dirSectors;
  std::size_t miniFatStart = next;
  next += miniFatSectors;
  std::size_t miniStreamStart = next;
  next += miniStreamSectors;
  for (DirOut* d : large) {
    d->start = static_cast<std::uint32_t>(next);
    next += Ceil(d->size, kSector);
  }
  // The FAT covers every sector, its own and the DIFAT's included.
  std::size_t fatSectors = 1, difatSectors = 0;
  // Adding a FAT sector also adds a sector to cover, so the count grows until it fits. With next =
  // 128, one FAT sector has 128 entries for 129 sectors, so two are needed.
  for (;; ++fatSectors) {
    // The last slot of a DIFAT sector links to the next, which leaves 127 for FAT sector numbers:
    // 110 FAT sectors need one DIFAT sector, 237 need two.
    difatSectors = fatSectors > kHeaderDifat ? Ceil(fatSectors - kHeaderDifat, kFatPerSector - 1) : 0;
    if (next + fatSectors + difatSectors <= fatSectors * kFatPerSector) break;
  }
  std::size_t fatStart = next;
  std::size_t difatStart = fatStart + fatSectors;
  std::size_t total = difatStart + difatSectors;

  std::vector<std::uint32_t> fat(fatSectors * kFatPerSector, kFreeSect);
  // Links count entries in a row: start 5 and count 3 give 5 to 6, 6 to 7, and 7 the end mark. A
  // count of 0 writes nothing.
  auto chain = [](std::vector<std::uint32_t>& table, std::size_t start, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      table[start + i] = i + 1 < count ? static_cast<std::uint32_t>(start + i + 1) : kEndOfChain;
  };
  chain(fat, dirStart, dirSectors);
  chain(fat, miniFatStart, miniFatSectors);
  chain(fat, miniStreamStart, miniStreamSectors);
  for (DirOut* d : large) chain(fat, d->start, Ceil(d->size, kSector));
  // These sectors form no chain in the FAT; they are marked by kind and found through the header
  // and the DIFAT.
  for (std::size_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = kFatSect;
  for (std::size_t i = 0; i < difatSectors; ++i) fat[difatStart + i] = kDifSect;

  std::vector<std::uint32_t> miniFat(miniFatSectors * kFatPerSector, kFreeSect);
  // The condition must match the one that handed out mini sectors above, or the chains would not
  // fit the starts.
  for (auto& d : dir_)
    if (d.type == kTypeStream && d.size > 0 && d.size < kMiniStreamCutoff)
      chain(miniFat, d.start, Ceil(d.size, kMiniSector));
  // The root entry carries the mini stream as its data, and its place is known only after the
  // layout.
  dir_[0].start = miniStreamSectors ? static_cast<std::uint32_t>(miniStreamStart) : kEndOfChain;
  dir_[0].size = miniStreamBytes;

  std::vector<std::uint8_t> image((total + 1) * kSector, 0);
  // Sector 0 comes after the header, hence n + 1.
  auto sector = [&](std::size_t n) { return image.data() + (n + 1) * kSector; };

  std::uint8_t* h = image.data();
  std::memcpy(h, kSignature, sizeof kSignature);
  Put16(h + 24, 0x003E);  // minor version
  Put16(h + 26, 0x0003);  // major version
  Put16(h + 28, 0xFFFE);  // little-endian
  Put16(h + 30, 9);       // 512-byte sectors
  Put16(h + 32, 6);       // 64-byte mini sectors
  Put32(h + 44, static_cast<std::uint32_t>(fatSectors));
  Put32(h + 48, static_cast<std::uint32_t>(dirStart));
  Put32(h + 56, kMiniStreamCutoff);
  Put32(h + 60, miniFatSectors ? static_cast<std::uint32_t>(miniFatStart) : kEndOfChain);
  Put32(h + 64, static_cast<std::uint32_t>(miniFatSectors));
  Put32(h + 68, difatSectors ? static_cast<std::uint32_t>(difatStart) : kEndOfChain);
  Put32(h + 72, static_cast<std::uint32_t>(difatSectors));
  for (std::size_t i = 0; i < kHeaderDifat; ++i)
    Put32(h + 76 + 4 * i, i < fatSectors ? static_cast<std::uint32_t>(fatStart + i) : kFreeSect);

  for (std::size_t i = 0; i < dirSectors * (kSector / kDirEntry); ++i) {
    std::uint8_t* p = sector(dirStart) + i * kDirEntry;
    if (i < dir_.size()) {
      WriteEntry(p, dir_[i]);
    } else {
      // Unused entries fill up the last directory sector. Their links need the explicit mark, as a
      // zero would name the root.
      Put32(p + 68, kNoStream);
      Put32(p + 72, kNoStream);
      Put32(p + 76, kNoStream);
    }
  }
  for (std::size_t i = 0; i < miniFat.size(); ++i) Put32(sector(miniFatStart) + 4 * i, miniFat[i]);
  for (auto& d : dir_) {
    if (d.type != kTypeStream || d.size == 0) continue;
    std::uint8_t* at = d.size < kMiniStreamCutoff ? sector(miniStreamStart) + d.start * kMiniSector
                                                  : sector(d.start);
    // The rest of the last sector or mini sector keeps the image's zeros.
    std::memcpy(at, d.element->data.data(), d.size);
  }
  for (std::size_t i = 0; i < fat.size(); ++i) Put32(sector(fatStart) + 4 * i, fat[i]);
  for (std::size_t k = 0; k < difatSectors; ++k) {
    std::uint8_t* p = sector(difatStart + k);
    for (std::size_t i = 0; i < kFatPerSector - 1; ++i) {
      // Continues after the header's entries and those of earlier DIFAT sectors: k = 1 and i = 0
      // give 109 + 127 = 236.
      std::size_t fatIndex = kHeaderDifat + k * (kFatPerSector - 1) + i;
      Put32(p + 4 * i, fatIndex < fatSectors ? static_cast<std::uint32_t>(fatStart + fatIndex) : kFreeSect);
    }
    Put32(p + kSector - 4, k + 1 < difatSectors ? static_cast<std::uint32_t>(difatStart + k + 1) : kEndOfChain);
  }
  return image;
}

// ---- Reading ---------------------------------------------------------------------------------

class Reader {
 public:
  // Keeps a reference, so the image must outlive the Reader.
  explicit Reader(const std::vector<std::uint8_t>& image) : image_(image) {}
  HRESULT Run(Element& root);

 private:
  // Sectors of the chain from `start` in `table`, each below `limit`; false when it loops or
  // leaves the table.
  static bool Follow(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit,
                     std::vector<std::uint32_t>& out);
  bool ReadChain(std::uint32_t start, std::uint64_t size, std::vector<std::uint8_t>& out) const;
  bool ReadMiniChain(std::uint32_t start, std::uint64_t size, std::vector<std::uint8_t>& out) const;
  // Does no range check: callers pass numbers they have checked against sectors_.
  const std::uint8_t* Sector(std::uint32_t n) const { return image_.data() + (std::size_t{n} + 1) * sectorSize_; }
  HRESULT BuildTree(Element& parent, std::uint32_t first);

  const std::vector<std::uint8_t>& image_;
  std::size_t sectorSize_ = kSector;
  std::size_t sectors_ = 0;
  bool version3_ = true;
  std::vector<std::uint32_t> fat_, miniFat_;
  std::vector<std::uint8_t> dir_, miniStream_;
  // One flag per directory entry, shared by all levels of the tree, so that an entry can be used
  // only once.
  std::vector<bool> seen_;
};

bool Reader::Follow(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit,
                    std::vector<std::uint32_t>& out) {
  out.clear();
  for (std::uint32_t s = start; s != kEndOfChain; s = table[s]) {
    // A chain with more links than there are sectors must repeat one, so the length test ends
    // loops. A start of kEndOfChain never gets here and gives an empty chain.
    if (s >= table.size() || s >= limit || out.size() >= limit) return false;
    out.push_back(s);
  }
  return true;
}

bool Reader::ReadChain(std::uint32_t start, std::uint64_t size, std::vector<std::uint8_t>& out) const {
  std::vector<std::uint32_t> chain;
  // Checking the length before the buffer is sized keeps it no larger than the chain's sectors. A
  // longer chain is accepted and its surplus ignored.
  if (!Follow(fat_, start, sectors_, chain) || chain.size() * sectorSize_ < size) return false;
  out.assign(static_cast<std::size_t>(size), 0);
  for (std::size_t i = 0; i < chain.size() && i * sectorSize_ < size; ++i) {
    // The last piece may be short: 1000 bytes in 512-byte sectors are copied as 512 and 488.
    std::size_t n = std::min<std::size_t>(sectorSize_, static_cast<std::size_t>(size) - i * sectorSize_);
    std::memcpy(out.data() + i * sectorSize_, Sector(chain[i]), n);
  }
  return true;
}

bool Reader::ReadMiniChain(std::uint32_t start, std::uint64_t size, std::vector<std::uint8_t>& out) const {
  std::vector<std::uint32_t> chain;
  // The limit is the number of whole mini sectors in miniStream_, which keeps the copy inside it.
  // Run must therefore load miniStream_ and miniFat_ before BuildTree.
  if (!Follow(miniFat_, start, miniStream_.size() / kMiniSector, chain) || chain.size() * kMiniSector < size)
    return false;
  out.assign(static_cast<std::size_t>(size), 0);
  for (std::size_t i = 0; i < chain.size() && i * kMiniSector < size; ++i) {
    std::size_t n = std::min<std::size_t>(kMiniSector, static_cast<std::size_t>(size) - i * kMiniSector);
    std::memcpy(out.data() + i * kMiniSector, miniStream_.data() + chain[i] * kMiniSector, n);
  }
  return true;
}

// Walks the sibling tree from `first` in order, adding each element to `parent`.
HRESULT Reader::BuildTree(Element& parent, std::uint32_t first) {
  std::size_t entries = dir_.size() / kDirEntry;
  // Holds entries whose left side is being walked; each is added when popped, then its right side
  // follows. Siblings use this stack, and only nested storages recurse.
  std::vector<std::uint32_t> stack;
  std::uint32_t id = first;
  while (id != kNoStream || !stack.empty()) {
    while (id != kNoStream) {
      // Tested before the entry is read: a link out of range, or one back to an entry already
      // visited, ends the walk.
      if (id >= entries || seen_[id]) return STG_E_DOCFILECORRUPT;
      seen_[id] = true;
      stack.push_back(id);
      id = Get32(dir_.data() + std::size_t{id} * kDirEntry + 68);
    }
    id = stack.back();
    stack.pop_back();
    const std::uint8_t* p = dir_.data() + std::size_t{id} * kDirEntry;
    std::uint16_t nameBytes = Get16(p + 64);
    std::uint8_t type = p[66];
    // A length of 2 is the terminator alone and 64 fills the field. A second root entry is refused
    // as well.
    if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2 || (type != kTypeStorage && type != kTypeStream))
      return STG_E_DOCFILECORRUPT;
    auto e = std::make_shared<Element>();
    // Leaves out the terminator: 10 bytes are 5 units, of which 4 are read.
    for (std::size_t i = 0; i + 1 < nameBytes / 2u; ++i) e->name.push_back(static_cast<char16_t>(Get16(p + 2 * i)));
    // In version 3 only the low 32 bits of the size count.
    std::uint64_t size = version3_ ? Get32(p + 120) : Get64(p + 120);
    if (type == kTypeStorage) {
      e->type = STGTY_STORAGE;
      e->clsid = GetGuid(p + 80);
      e->stateBits = Get32(p + 96);
      e->ctime = GetTime(p + 100);
      e->mtime = GetTime(p + 108);
      HRESULT hr = BuildTree(*e, Get32(p + 76));
      if (FAILED(hr)) return hr;
    } else {
      e->type = STGTY_STREAM;
      if (size > kMaxStreamSize) return STG_E_DOCFILECORRUPT;
      // Size decides where the data lies, by the same cutoff as in Writer::Run. The start of an
      // empty stream is not looked at.
      bool ok = size == 0 || (size < kMiniStreamCutoff ? ReadMiniChain(Get32(p + 116), size, e->data)
                                                      : ReadChain(Get32(p + 116), size, e->data));
      if (!ok) return STG_E_DOCFILECORRUPT;
    }
    parent.children.push_back(std::move(e));
    id = Get32(p + 72);
  }
  return S_OK;
}

HRESULT Reader::Run(Element& root) {
  const std::uint8_t* h = image_.data();
  // Comes before the size test, so data that is no compound file gets a code of its own, however
  // short it is.
  if (!HasSignature(h, image_.size())) return STG_E_FILEALREADYEXISTS;
  if (image_.size() < kSector) return STG_E_INVALIDHEADER;
  std::uint16_t major = Get16(h + 26);
  std::uint16_t shift = Get16(h + 30);
  // Version 3 goes with 2^9 = 512-byte sectors and version 4 with 2^12 = 4096; mixed pairs are
  // refused.
  if (Get16(h + 28) != 0xFFFE || Get16(h + 32) != 6 || Get32(h + 56) != kMiniStreamCutoff ||
      !((major == 3 && shift == 9) || (major == 4 && shift == 12)))
    return STG_E_INVALIDHEADER;
  version3_ = major == 3;
  sectorSize_ = std::size_t{1} << shift;
  // The header takes up one whole sector, so there must be at least one more.
  if (image_.size() < 2 * sectorSize_) return STG_E_DOCFILECORRUPT;
  sectors_ = image_.size() / sectorSize_ - 1;  // a partial last sector is not read

  // The FAT's sectors: the header's 109, then the DIFAT chain.
  std::uint32_t fatCount = Get32(h + 44);
  // A FAT cannot have more sectors than the file, which also bounds the lists built from this
  // count.
  if (fatCount > sectors_) return STG_E_DOCFILECORRUPT;
  std::vector<std::uint32_t> fatSectors;
  for (std::size_t i = 0; i < kHeaderDifat && fatSectors.size() < fatCount; ++i)
    fatSectors.push_back(Get32(h + 76 + 4 * i));
  std::size_t perDifat = sectorSize_ / 4 - 1;
  std::uint32_t difat = Get32(h + 68);
  // Runs only when the header's list is too short. The step count stops a DIFAT chain that loops.
  for (std::size_t steps = 0; fatSectors.size() < fatCount; ++steps) {
    if (difat >= sectors_ || steps >= sectors_) return STG_E_DOCFILECORRUPT;
    const std::uint8_t* p = Sector(difat);
    for (std::size_t i = 0; i < perDifat && fatSectors.size() < fatCount; ++i) fatSectors.push_back(Get32(p + 4 * i));
    difat = Get32(p + 4 * perDifat);
  }
  for (std::uint32_t s : fatSectors) {
    if (s >= sectors_) return STG_E_DOCFILECORRUPT;
    for (std::size_t i = 0; i < sectorSize_ / 4; ++i) fat_.push_back(Get32(Sector(s) + 4 * i));
  }

  std::vector<std::uint32_t> chain;
  // The directory's length comes from counting its chain. A chain of one sector already holds four
  // entries, so entry 0 can be read below.
  if (!Follow(fat_, Get32(h + 48), sectors_, chain) || chain.empty()) return STG_E_DOCFILECORRUPT;
  if (!ReadChain(Get32(h + 48), chain.size() * sectorSize_, dir_)) return STG_E_DOCFILECORRUPT;
  if (Get32(h + 64) > 0) {
    std::vector<std::uint8_t> bytes;
    if (!Follow(fat_, Get32(h + 60), sectors_, chain) ||
        !ReadChain(Get32(h + 60), chain.size() * sectorSize_, bytes))
      return STG_E_DOCFILECORRUPT;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) miniFat_.push_back(Get32(bytes.data() + i));
  }

  const std::uint8_t* r = dir_.data();
  if (r[66] != kTypeRoot) return STG_E_DOCFILECORRUPT;
  std::uint64_t miniSize = version3_ ? Get32(r + 120) : Get64(r + 120);
  if (miniSize > 0 && !ReadChain(Get32(r + 116), miniSize, miniStream_)) return STG_E_DOCFILECORRUPT;

  // The caller's element is replaced only now; an error before this leaves it untouched, while one
  // in BuildTree leaves it partly filled.
  root = Element{};
  root.type = STGTY_STORAGE;
  // The root's name length is clamped to the field, where other entries are refused for a bad one.
  std::uint16_t nameBytes = std::min<std::uint16_t>(Get16(r + 64), 64);
  for (std::size_t i = 0; i + 1 < nameBytes / 2u; ++i) root.name.push_back(static_cast<char16_t>(Get16(r + 2 * i)));
  root.clsid = GetGuid(r + 80);
  root.stateBits = Get32(r + 96);
  root.mtime = GetTime(r + 108);
  seen_.assign(dir_.size() / kDirEntry, false);
  // Entry 0 is taken, so a link back to the root counts as corruption.
  seen_[0] = true;
  return BuildTree(root, Get32(r + 76));
}

}  // namespace

int CompareNames(std::u16string_view a, std::u16string_view b) {
  // Length decides before any letter does: "b" sorts before "aa". Writer and lookups must share
  // this order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = plat::FoldCase(a[i]), y = plat::FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool SameName(std::u16string_view a, std::u16string_view b) { return CompareNames(a, b) == 0; }

bool HasSignature(const std::uint8_t* data, std::size_t size) {
  // The size test comes first, so memcmp does not read past a short buffer.
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

std::vector<std::uint8_t> Write(const Element& root) { return Writer().Run(root); }

HRESULT Read(const std::vector<std::uint8_t>& image, Element& root) { return Reader(image).Run(root); }

}  // namespace plat::com::cfb
