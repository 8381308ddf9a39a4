/*
 * Text helpers that work on UTF-8 byte views without allocating, except where they build a new
 * string. lossy_utf8 repairs raw bytes so the other helpers can get valid UTF-8. next_code_point
 * is the decoder shared by trim_unicode, first_chars and split_words, which return views into the
 * caller's text. Those views stay usable only while that text lives.
 */
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong two-byte forms. Bytes from F5
    // up, and stray continuation bytes, fall to the else branch as one replacement each.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      // Only the second byte gets a narrowed range: A0 after E0 refuses overlong forms, 9F after
      // ED refuses surrogates, 90 after F0 refuses overlong forms, and 8F after F4 keeps the value
      // at or below U+10FFFF.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j < len && i + j < n; ++j) {
      const unsigned char c = s[i + j];
      const unsigned char l = j == 1 ? lo : 0x80;
      const unsigned char h = j == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
    }
    if (j == len) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += REPLACEMENT;
      // Skipping only the bytes that matched yields one replacement per maximal invalid subpart.
      // For E2 82 41, j stops at 2, so E2 82 becomes one U+FFFD and 41 is read next as 'A'.
      i += j;
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  char32_t c;
  size_t len;
  if (b < 0x80) {
    c = b;
    len = 1;
  } else if (b < 0xE0) {
    c = (static_cast<char32_t>(b & 0x1F) << 6);
    len = 2;
  } else if (b < 0xF0) {
    c = (static_cast<char32_t>(b & 0x0F) << 12);
    len = 3;
  } else {
    c = (static_cast<char32_t>(b & 0x07) << 18);
    len = 4;
  }
  // The length check happens before any continuation byte is read, so a lead byte cut off at the
  // end never reads past s.
  if (i + len > s.size()) {  // not valid UTF-8: take the byte alone
    ++i;
    return 0xFFFD;
  }
  if (len == 2) c |= cont(1);
  if (len == 3) c |= (cont(1) << 6) | cont(2);
  if (len == 4) c |= (cont(1) << 12) | (cont(2) << 6) | cont(3);
  i += len;
  return c;
}

std::string_view trim_unicode(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t j = start;
    // j is a copy, so start moves only past code points that turned out to be space.
    if (!is_unicode_space(next_code_point(s, j))) break;
    start = j;
  }
  size_t end = start;
  size_t i = start;
  while (i < s.size()) {
    const char32_t c = next_code_point(s, i);
    // end is set just after the last non-space code point. For "  ab \n", start is 2 and end is 4,
    // giving "ab". Text that is all space gives an empty view.
    if (!is_unicode_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

std::string_view first_chars(std::string_view s, size_t max_chars) {
  size_t i = 0;
  for (size_t k = 0; k < max_chars && i < s.size(); ++k) next_code_point(s, i);
  return s.substr(0, i);
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    // at keeps the word's end at the first byte of the space, whatever the space's width in bytes.
    const size_t at = i;
    const char32_t c = next_code_point(s, i);
    if (is_unicode_space(c)) {
      if (word_start != std::string_view::npos) {
        words.push_back(s.substr(word_start, at - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  // Comparing sizes first avoids building two lowered copies for texts that cannot match.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Every separator yields a part, so "a,,b" gives "a", "", "b", and empty input gives one empty
// part.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // v*10+d fits exactly when v <= (UINT64_MAX-d)/10. So 18446744073709551615 is accepted and
    // 18446744073709551616 gives none.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<float> parse_float(std::string_view s) {
  // Checked by hand first so that strtof's extras (hex, inf, nan, leading
  // blanks) are refused: only plain decimal notation counts.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits are counted across both sides of the point, so ".5" and "5." pass but "." does not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
    i = j;
  }
  if (i != s.size()) return std::nullopt;
  // The copy supplies the terminating null that strtof needs and a string_view does not guarantee.
  const std::string copy(s);
  return std::strtof(copy.c_str(), nullptr);
}

std::string_view last_line(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  const size_t at = s.rfind('\n');
  std::string_view line = at == std::string_view::npos ? s : s.substr(at + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
