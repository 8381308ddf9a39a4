// UTF-16 conversions for the Win32 call sites only.
#pragma once

#include <string>
#include <string_view>

std::wstring to_wide(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string from_wide(std::wstring_view w);
