// The resource compiler: turns a module's resource file into a C++ source that registers the
// module's string table and resource table (platform/win32/resources.h).
//
// The resource file, one statement a line ('#' starts a comment line; ids and styles are C++
// expressions, written as they stand into the source, so symbolic names of an INCLUDEd header
// may be used, as may those of winuser.h and commctrl.h; texts are in double quotes with C escapes):
//   INCLUDE "path/header.h"
//   STRING <id> "text"
//   DIALOG <id> <x> <y> <cx> <cy>           a template in dialog units, up to END:
//     STYLE <expr> | EXSTYLE <expr> | CAPTION "text" | FONT <points> "face"
//     CONTROL <class> <id> "text" <x> <y> <cx> <cy> [<style expr>] [EXSTYLE <expr>]
//       a visible child unless its style says NOT WS_VISIBLE
//   ICON|BITMAP <id> <width> <height> [TRANSPARENT <rrggbb>]   pixels up to END:
//     COLOR <c> <rrggbb>                     a one-character palette entry
//     ROW "<width characters>"               one row of pixels, top first
//   TOOLBAR <id> <button width> <button height>   buttons up to END (the bitmap of the same id
//     holds their images side by side):
//     BUTTON <command id> | SEPARATOR
//   VERSION                                  up to END:
//     FILEVERSION a,b,c,d | PRODUCTVERSION a,b,c,d | LANGUAGE <hex lang> <hex codepage>
//     VALUE "key" "text"
// Usage: rc <resource file>... <output .cpp> (several files make one module)
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Error {
  std::string what;
};

// A line split into words: quoted texts stay one word (kept with their quotes).
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string w;
    if (line[i] == '"') {
      w += line[i++];
      while (i < line.size() && line[i] != '"') {
        if (line[i] == '\\' && i + 1 < line.size()) w += line[i++];
        w += line[i++];
      }
      if (i >= line.size()) throw Error{"unterminated text"};
      w += line[i++];
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
    }
    out.push_back(w);
  }
  return out;
}

bool Quoted(const std::string& w) { return w.size() >= 2 && w.front() == '"' && w.back() == '"'; }

std::string NeedText(const std::vector<std::string>& w, std::size_t i) {
  if (i >= w.size() || !Quoted(w[i])) throw Error{"a text in double quotes expected"};
  return w[i];
}

std::string Need(const std::vector<std::string>& w, std::size_t i) {
  if (i >= w.size()) throw Error{"missing field"};
  return w[i];
}

// Words from `from` on, as one C++ expression (the text of the line's rest).
std::string Rest(const std::vector<std::string>& w, std::size_t from, std::size_t to) {
  std::string e;
  for (std::size_t i = from; i < to; ++i) e += (e.empty() ? "" : " ") + w[i];
  return e.empty() ? "0" : e;
}

// A control's style: visible children unless "NOT <style>" takes a style away.
std::string ControlStyle(const std::vector<std::string>& w, std::size_t from, std::size_t to) {
  std::string add, remove;
  for (std::size_t i = from; i < to; ++i) {
    if (w[i] == "NOT") {
      if (i + 1 >= to) throw Error{"a style after NOT expected"};
      remove += (remove.empty() ? "" : " | ") + w[++i];
      // The operator that joined NOT to the expression goes with it.
      if (!add.empty() && add.back() == '|') add.pop_back();
      continue;
    }
    if (add.empty() && w[i] == "|") continue;
    add += (add.empty() ? "" : " ") + w[i];
  }
  while (!add.empty() && (add.back() == '|' || add.back() == ' ')) add.pop_back();
  std::string e = "WS_CHILD | WS_VISIBLE" + (add.empty() ? std::string() : " | " + add);
  return remove.empty() ? e : "(" + e + ") & ~(" + remove + ")";
}

unsigned long Hex(const std::string& s) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (!end || *end) throw Error{"hexadecimal number expected: " + s};
  return v;
}

std::vector<unsigned> Version(const std::string& s) {
  std::vector<unsigned> v;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, ',')) v.push_back(static_cast<unsigned>(std::strtoul(part.c_str(), nullptr, 10)));
  while (v.size() < 4) v.push_back(0);
  return v;
}

struct Control {
  std::string cls, id, text, x, y, cx, cy, style, exStyle;
};
struct Dialog {
  std::string id, x, y, cx, cy, style = "WS_POPUP | WS_CAPTION | WS_SYSMENU", exStyle = "0",
                                     caption = "\"\"", fontSize = "0", fontFace = "nullptr";
  std::vector<Control> controls;
};
struct Image {
  bool icon;
  std::string id;
  int width, height;
  std::string transparent = "0xFFFFFFFF";
  std::map<char, unsigned long> palette;
  std::vector<std::string> rows;
};
struct ToolBar {
  std::string id, width, height;
  std::vector<std::string> ids;  // "0": a separator
};
struct VersionInfo {
  std::vector<unsigned> file{0, 0, 0, 0}, product{0, 0, 0, 0};
  unsigned long language = 0x0409, codePage = 0x04B0;
  std::vector<std::pair<std::string, std::string>> values;
};

struct Module {
  std::vector<std::string> includes;
  std::vector<std::pair<std::string, std::string>> strings;
  std::vector<Dialog> dialogs;
  std::vector<Image> images;
  std::vector<ToolBar> toolbars;
  std::vector<VersionInfo> versions;
};

Module Parse(std::istream& in) {
  Module m;
  std::string line;
  int number = 0;
  enum class In { kTop, kDialog, kImage, kToolBar, kVersion } where = In::kTop;
  try {
    while (std::getline(in, line)) {
      ++number;
      std::vector<std::string> w = Split(line);
      if (w.empty() || w[0][0] == '#') continue;
      const std::string& k = w[0];
      if (where != In::kTop && k == "END") {
        if (where == In::kImage) {
          const Image& img = m.images.back();
          if (static_cast<int>(img.rows.size()) != img.height) throw Error{"image " + img.id + ": wrong number of rows"};
        }
        where = In::kTop;
        continue;
      }
      switch (where) {
        case In::kTop:
          if (k == "INCLUDE") {
            m.includes.push_back(NeedText(w, 1));
          } else if (k == "STRING") {
            m.strings.emplace_back(Need(w, 1), NeedText(w, 2));
          } else if (k == "DIALOG") {
            Dialog d;
            d.id = Need(w, 1);
            d.x = Need(w, 2);
            d.y = Need(w, 3);
            d.cx = Need(w, 4);
            d.cy = Need(w, 5);
            m.dialogs.push_back(d);
            where = In::kDialog;
          } else if (k == "ICON" || k == "BITMAP") {
            Image img{k == "ICON", Need(w, 1), std::atoi(Need(w, 2).c_str()), std::atoi(Need(w, 3).c_str())};
            if (img.width <= 0 || img.height <= 0) throw Error{"image size expected"};
            if (w.size() > 5 && w[4] == "TRANSPARENT") img.transparent = "0x" + w[5];
            m.images.push_back(img);
            where = In::kImage;
          } else if (k == "TOOLBAR") {
            m.toolbars.push_back(ToolBar{Need(w, 1), Need(w, 2), Need(w, 3), {}});
            where = In::kToolBar;
          } else if (k == "VERSION") {
            m.versions.emplace_back();
            where = In::kVersion;
          } else {
            throw Error{"unknown statement " + k};
          }
          break;
        case In::kDialog: {
          Dialog& d = m.dialogs.back();
          if (k == "STYLE") d.style = Rest(w, 1, w.size());
          else if (k == "EXSTYLE") d.exStyle = Rest(w, 1, w.size());
          else if (k == "CAPTION") d.caption = NeedText(w, 1);
          else if (k == "FONT") d.fontSize = Need(w, 1), d.fontFace = NeedText(w, 2);
          else if (k == "CONTROL") {
            Control c{"\"" + Need(w, 1) + "\"", Need(w, 2), NeedText(w, 3), Need(w, 4), Need(w, 5), Need(w, 6), Need(w, 7), "", "0"};
            std::size_t ex = w.size();
            for (std::size_t i = 8; i < w.size(); ++i)
              if (w[i] == "EXSTYLE") ex = i;
            c.style = ControlStyle(w, 8, ex);
            if (ex < w.size()) c.exStyle = Rest(w, ex + 1, w.size());
            d.controls.push_back(c);
          } else {
            throw Error{"unknown dialog statement " + k};
          }
          break;
        }
        case In::kImage: {
          Image& img = m.images.back();
          if (k == "COLOR") {
            const std::string c = Need(w, 1);
            if (c.size() != 1) throw Error{"one palette character expected"};
            img.palette[c[0]] = Hex(Need(w, 2));
          } else if (k == "ROW") {
            std::string row = NeedText(w, 1);
            row = row.substr(1, row.size() - 2);
            if (static_cast<int>(row.size()) != img.width) throw Error{"row of wrong width"};
            for (char c : row)
              if (!img.palette.count(c)) throw Error{std::string("colour not in the palette: ") + c};
            img.rows.push_back(row);
          } else {
            throw Error{"unknown image statement " + k};
          }
          break;
        }
        case In::kToolBar: {
          ToolBar& t = m.toolbars.back();
          if (k == "BUTTON") t.ids.push_back(Need(w, 1));
          else if (k == "SEPARATOR") t.ids.push_back("0");
          else throw Error{"unknown toolbar statement " + k};
          break;
        }
        case In::kVersion: {
          VersionInfo& v = m.versions.back();
          if (k == "FILEVERSION") v.file = Version(Need(w, 1));
          else if (k == "PRODUCTVERSION") v.product = Version(Need(w, 1));
          else if (k == "LANGUAGE") v.language = Hex(Need(w, 1)), v.codePage = Hex(Need(w, 2));
          else if (k == "VALUE") v.values.emplace_back(NeedText(w, 1), NeedText(w, 2));
          else throw Error{"unknown version statement " + k};
          break;
        }
      }
    }
    if (where != In::kTop) throw Error{"END missing at the end of the file"};
    if (m.versions.size() > 1) throw Error{"one VERSION at most"};
  } catch (Error& e) {
    e.what = "line " + std::to_string(number) + ": " + e.what;
    throw;
  }
  return m;
}

std::string Word(std::string s) { return "static_cast<WORD>(" + s + ")"; }

void Emit(const Module& m, const std::string& source, std::ostream& out) {
  out << "// Generated by the resource compiler from " << source << "; do not edit.\n"
      << "#include \"platform/ui/commctrl.h\"\n"
      << "#include \"platform/ui/resource_types.h\"\n"
      << "#include \"platform/ui/winuser.h\"\n"
      << "#include \"platform/win32/resources.h\"\n"
      << "#include \"platform/win32/version.h\"\n";
  for (const std::string& i : m.includes) out << "#include " << i << "\n";
  out << "\nnamespace {\n\n";
  std::vector<std::string> entries;
  for (const Dialog& d : m.dialogs) {
    const std::string name = "kDialog" + std::to_string(&d - m.dialogs.data());
    if (!d.controls.empty()) {
      out << "const plat::ui::DialogItemResource " << name << "Items[] = {\n";
      for (const Control& c : d.controls)
        out << "    {" << c.cls << ", " << c.text << ", " << c.id << ", static_cast<DWORD>(" << c.style
            << "), static_cast<DWORD>(" << c.exStyle << "), " << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << "},\n";
      out << "};\n";
    }
    out << "const plat::ui::DialogResource " << name << " = {static_cast<DWORD>(" << d.style << "), static_cast<DWORD>("
        << d.exStyle << "), " << d.x << ", " << d.y << ", " << d.cx << ", " << d.cy << ", " << d.caption << ", "
        << d.fontSize << ", " << d.fontFace << ", " << (d.controls.empty() ? "nullptr" : name + "Items") << ", "
        << d.controls.size() << "};\n\n";
    entries.push_back("{5, " + Word(d.id) + ", &" + name + ", sizeof(" + name + ")}");
  }
  for (const Image& img : m.images) {
    const std::string name = "kImage" + std::to_string(&img - m.images.data());
    out << "const DWORD " << name << "Pixels[] = {\n";
    for (const std::string& row : img.rows) {
      out << "   ";
      for (char c : row) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), " 0x%06lX,", img.palette.at(c));
        out << hex;
      }
      out << "\n";
    }
    out << "};\n";
    out << "const plat::ui::ImageResource " << name << " = {" << img.width << ", " << img.height << ", " << name
        << "Pixels, " << img.transparent << "};\n\n";
    entries.push_back(std::string("{") + (img.icon ? "3" : "2") + ", " + Word(img.id) + ", &" + name + ", sizeof(" + name + ")}");
  }
  for (const ToolBar& t : m.toolbars) {
    const std::string name = "kToolBar" + std::to_string(&t - m.toolbars.data());
    if (t.ids.empty()) throw Error{"toolbar " + t.id + ": no buttons"};
    out << "const WORD " << name << "Ids[] = {";
    for (const std::string& id : t.ids) out << Word(id) << ", ";
    out << "};\n";
    out << "const plat::ui::ToolBarResource " << name << " = {" << t.width << ", " << t.height << ", " << name
        << "Ids, " << t.ids.size() << "};\n\n";
    entries.push_back("{241, " + Word(t.id) + ", &" + name + ", sizeof(" + name + ")}");
  }
  for (const VersionInfo& v : m.versions) {
    if (!v.values.empty()) {
      out << "const plat::win32::VersionString kVersionStrings[] = {\n";
      for (const auto& [key, text] : v.values) out << "    {" << key << ", " << text << "},\n";
      out << "};\n";
    }
    auto ms = [](const std::vector<unsigned>& x) { return std::to_string((x[0] << 16) | x[1]) + "u"; };
    auto ls = [](const std::vector<unsigned>& x) { return std::to_string((x[2] << 16) | x[3]) + "u"; };
    out << "const plat::win32::VersionResource kVersion = {{VS_FFI_SIGNATURE, 0x10000u, " << ms(v.file) << ", "
        << ls(v.file) << ", " << ms(v.product) << ", " << ls(v.product) << ", 0x3Fu, 0, 0x40004u, 1, 0, 0, 0}, "
        << v.language << ", " << v.codePage << ", " << (v.values.empty() ? "nullptr" : "kVersionStrings") << ", "
        << v.values.size() << "};\n\n";
    entries.push_back("{16, 1, &kVersion, sizeof(kVersion)}");
  }
  if (!m.strings.empty()) {
    out << "const plat::win32::StringResource kStrings[] = {\n";
    for (const auto& [id, text] : m.strings) out << "    {static_cast<UINT>(" << id << "), " << text << "},\n";
    out << "};\n";
  }
  if (!entries.empty()) {
    out << "const plat::win32::ResourceEntry kResources[] = {\n";
    for (const std::string& e : entries) out << "    " << e << ",\n";
    out << "};\n";
  }
  out << "\n}  // namespace\n\n";
  if (!m.strings.empty()) out << "PLAT_STRING_TABLE(kStrings);\n";
  if (!entries.empty()) out << "PLAT_RESOURCE_TABLE(kResources);\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: rc <resource file>... <output .cpp>\n";
    return 2;
  }
  // Several resource files make one module: their texts are read as one.
  std::string sources;
  std::stringstream in;
  for (int i = 1; i < argc - 1; ++i) {
    std::ifstream file(argv[i]);
    if (!file) {
      std::cerr << argv[i] << ": cannot open\n";
      return 1;
    }
    in << file.rdbuf() << "\n";
    sources += (i > 1 ? " " : "") + std::string(argv[i]);
  }
  const char* output = argv[argc - 1];
  try {
    Module m = Parse(in);
    std::ostringstream text;
    Emit(m, sources, text);
    std::ofstream out(output, std::ios::trunc);
    out << text.str();
    if (!out) {
      std::cerr << output << ": cannot write\n";
      return 1;
    }
  } catch (const Error& e) {
    std::cerr << sources << ": " << e.what << "\n";
    return 1;
  }
  return 0;
}
