// The repository that the program sets up by default and the commit that the
// headless launcher prepares. Both come from the build (CMake cache variables
// ZKV_DEFAULT_REPO_URL and ZKV_PINNED_COMMIT), so that a build can point them
// at another repository without touching the code.
#pragma once

#ifndef ZKV_DEFAULT_REPO_URL
#error "ZKV_DEFAULT_REPO_URL must be defined by the build"
#endif
#ifndef ZKV_PINNED_COMMIT
#error "ZKV_PINNED_COMMIT must be defined by the build"
#endif

inline constexpr const char* DEFAULT_REPO_URL = ZKV_DEFAULT_REPO_URL;
// 40 lower-case hexadecimal digits.
inline constexpr const char* PINNED_COMMIT = ZKV_PINNED_COMMIT;
