// Small text helpers shared by the engine: UTF-8 repair, Unicode trimming,
// ASCII case folding and number reading. Every function is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Bytes as UTF-8 text: every invalid sequence becomes U+FFFD (one per
// maximal invalid subpart, the way Unicode recommends).
std::string lossy_utf8(std::string_view bytes);

// True for the code points that Unicode calls White_Space.
bool is_unicode_space(char32_t c);

// Trims Unicode white space (which includes CR and LF) at both ends.
// The input must be valid UTF-8.
std::string_view trim_unicode(std::string_view s);

// Decodes one code point of valid UTF-8 at s[i]; advances i.
char32_t next_code_point(std::string_view s, size_t& i);

// The first max_chars code points of valid UTF-8 text.
std::string_view first_chars(std::string_view s, size_t max_chars);

// Words: runs of characters that are not Unicode white space.
std::vector<std::string_view> split_words(std::string_view s);

std::string ascii_lower(std::string_view s);
bool equals_ascii_nocase(std::string_view a, std::string_view b);

std::vector<std::string_view> split_on(std::string_view s, char sep);

// An unsigned decimal number, optionally with one leading '+', nothing else.
std::optional<uint64_t> parse_u64(std::string_view s);

// A whole text as a decimal floating-point number (optional sign, digits,
// fraction, exponent). Nothing else may stand in the text.
std::optional<float> parse_float(std::string_view s);

// The last line of a text, without its line end.
std::string_view last_line(std::string_view s);
