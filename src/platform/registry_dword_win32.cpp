// Reading one REG_DWORD value: the type restriction makes RegGetValueW refuse
// a value of any other type, also one of four bytes.
#include <windows.h>

#include "platform/wide_win32.h"
#include "platform/winapi.h"

std::optional<uint32_t> read_hklm_dword(const std::string& subkey, const std::string& value_name) {
  const std::wstring key = to_wide(subkey);
  const std::wstring name = to_wide(value_name);
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return static_cast<uint32_t>(value);
}
