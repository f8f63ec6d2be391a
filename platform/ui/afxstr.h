// CString: the class library's text, an ANSI (UTF-8) string with the usual members.
#pragma once
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/win32/win_types.h"

// Keeps its text in one std::string and gives it the interface that the window code expects. Null
// pointers passed to the constructors, assignments, joins and comparisons count as empty text.
// Lengths and indexes are bytes, so a two-byte UTF-8 letter counts as two. Pointers handed out by
// the const char* conversion and GetString are borrowed and go stale once the text changes.
class CString {
 public:
  CString() = default;
  CString(const char* s) : s_(s ? s : "") {}  // NOLINT: converts as the platform's does
  // Copies exactly `length` bytes, with any NUL among them, so `s` needs no terminator but must
  // have that many bytes. The length must not be negative.
  CString(const char* s, int length) : s_(s ? std::string(s, static_cast<std::size_t>(length)) : "") {}
  CString(const std::string& s) : s_(s) {}  // NOLINT
  // A repeat count of zero or less gives an empty string; 'x' with 3 gives "xxx".
  CString(char c, int repeat = 1) : s_(static_cast<std::size_t>(repeat > 0 ? repeat : 0), c) {}

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  // Not applied to arguments of a variadic call such as Format, where GetString() must be written
  // out.
  operator const char*() const { return s_.c_str(); }  // NOLINT
  const char* GetString() const { return s_.c_str(); }
  const std::string& str() const { return s_; }
  // The index is not checked; keep it from 0 to GetLength() - 1.
  char GetAt(int i) const { return s_[static_cast<std::size_t>(i)]; }
  void SetAt(int i, char c) { s_[static_cast<std::size_t>(i)] = c; }
  char operator[](int i) const { return GetAt(i); }

  CString& operator=(const char* s) { s_ = s ? s : ""; return *this; }
  CString& operator=(const std::string& s) { s_ = s; return *this; }
  CString& operator+=(const char* s) { if (s) s_ += s; return *this; }
  CString& operator+=(const CString& s) { s_ += s.s_; return *this; }
  CString& operator+=(char c) { s_ += c; return *this; }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
  friend CString operator+(const CString& a, const char* b) { return CString(a.s_ + (b ? b : "")); }
  friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.s_); }
  friend CString operator+(const CString& a, char b) { return CString(a.s_ + b); }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator==(const CString& a, const char* b) { return a.s_ == (b ? b : ""); }
  friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
  // Compares bytes, so capitals sort before small letters: "Z" comes before "a".
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

  int Compare(const char* s) const { return s_.compare(s ? s : ""); }
  int CompareNoCase(const char* s) const;
  int Find(char c, int start = 0) const;
  int Find(const char* s, int start = 0) const;
  int ReverseFind(char c) const;
  CString Left(int n) const;
  CString Right(int n) const;
  CString Mid(int first) const;
  CString Mid(int first, int n) const;
  CString& MakeUpper();
  CString& MakeLower();
  CString& Trim();
  CString& TrimLeft();
  CString& TrimRight();
  int Replace(const char* from, const char* to);
  int Remove(char c);
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* format, va_list args);
  void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The string `id` of the program's string table (of the module set by AfxSetResourceHandle).
  BOOL LoadString(UINT id);
  // Room for `minLength` characters to write into; ReleaseBuffer(-1) takes the text up to its NUL.
  char* GetBuffer(int minLength = 0);
  char* GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

 private:
  std::string s_;
};
