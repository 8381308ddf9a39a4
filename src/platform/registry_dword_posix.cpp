// Outside Windows there is no registry: no value is ever found.
#include "platform/winapi.h"

std::optional<uint32_t> read_hklm_dword(const std::string&, const std::string&) { return std::nullopt; }
