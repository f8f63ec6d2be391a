// The registry configuration as the input makes it: the install data's values kept, given
// another number, type or text, dropped, or joined by values of other keys.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fuzz/input.h"
#include "tests/fuzz/targets.h"

namespace fuzz {
namespace {

// Texts the configuration's name tables know, and some they do not.
const char* const kTexts[] = {"TVP5150A", "SAA7114", "SAA7126", "CS5332", "NTSC", "PAL",
                              "SECAM",    "NTSC-J",  "PAL-M",   "Composite", "SVHS", "LineIn",
                              "Tuner",    "",        "X",       "\\SystemRoot\\System32\\drivers\\fenmora.fw",
                              "C:\\nothing\\here.fw", "\\??\\C:\\fenmora.fw"};
// Keys the driver reads that the install data may not hold.
const char* const kExtraKeys[] = {"VIDEOSOURCE3", "VIDEOSOURCE0", "AUDIOSOURCE2", "TVP5150A",
                                  "SAA7114",      "SAA7126",      "Encode",       "AUDIO", ""};

struct Line {
  std::string subkey, name;
  bool isDword;
};

std::vector<std::string>& Source() {
  static std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::ifstream in(FENMORA_SOURCE_INF);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    if (out.empty()) Fail("no install data to start from");
    return out;
  }();
  return lines;
}

// Fields of an "HKR,subkey,name,flags,value" line.
bool Split(const std::string& line, Line* out) {
  if (line.rfind("HKR,", 0) != 0) return false;
  std::vector<std::string> f;
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = line.find(',', at);
    if (comma == std::string::npos) return false;
    f.push_back(line.substr(at, comma - at));
    at = comma + 1;
  }
  out->subkey = f[1];
  out->name = f[2];
  out->isDword = f[3] == "0x00010001";
  return true;
}

std::string Text(Reader& in) {
  const uint8_t pick = in.Byte();
  if (pick < 2 * std::size(kTexts)) return kTexts[pick % std::size(kTexts)];
  std::string s;
  for (int n = in.Byte() % 48; n > 0; --n) {
    char c = static_cast<char>(0x20 + in.Byte() % 0x5F);
    if (c == '"' || c == ';' || c == '%') c = '_';
    s += c;
  }
  return s;
}

std::string Value(Reader& in, const Line& line) {
  const std::string head = "HKR," + line.subkey + "," + line.name + ",";
  const uint8_t op = in.Byte();
  if (op < 100) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%X", Interesting(in));
    return head + "0x00010001," + number;
  }
  if (op < 170) return head + "0,\"" + Text(in) + "\"";
  if (op < 200) {
    std::string bytes;
    for (int n = in.Byte() % 9; n > 0; --n) {
      char b[8];
      std::snprintf(b, sizeof b, ",%02X", in.Byte());
      bytes += b;
    }
    return head + "0x00000001" + bytes;
  }
  return head + "0x00010000,\"" + Text(in) + "\",\"" + Text(in) + "\"";
}

std::string WriteInstallData(Reader& in) {
  std::string out;
  std::vector<Line> known;
  for (const std::string& line : Source()) {
    Line l;
    if (!Split(line, &l)) {
      out += line + "\n";
      continue;
    }
    known.push_back(l);
    const uint8_t op = in.Byte();
    if (op < 190) out += line + "\n";                 // kept
    else if (op < 245) out += Value(in, l) + "\n";    // another value or type
    // else: dropped
  }
  // Values the install data does not hold, on its keys or on others the driver reads.
  for (int extra = in.Byte() % 4; extra > 0; --extra) {
    Line l = known[in.Byte() % known.size()];
    const uint8_t where = in.Byte();
    if (where < 64) l.subkey = kExtraKeys[where % std::size(kExtraKeys)];
    if (where >= 192) l.name = "Reg" + std::to_string(in.Byte() % 130);
    // A new section line goes where the driver's values are added.
    const std::string line = Value(in, l) + "\n";
    const std::size_t at = out.find("[Fenmora.Chips.AddReg]\n");
    out.insert(at == std::string::npos ? out.size() : at + 23, line);
  }
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("fenmora-fuzz-" + std::to_string(::getpid()) + ".inf"))
          .string();
  std::ofstream(path, std::ios::trunc) << out;
  return path;
}

}  // namespace

Settled RunRegistry(const uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const uint8_t setup = in.Byte();
  StackOptions options;
  options.config.firmwareRunning = (setup & 3) != 0;
  options.firmware = GoodFirmware();
  options.installData = WriteInstallData(in);
  return RunStack(options);
}

}  // namespace fuzz
