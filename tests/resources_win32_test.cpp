// The resources that Windows reads from zkv-setup.exe before its entry runs:
// the application manifest and the version block.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/test_support.h"
#include "platform/wide_win32.h"

namespace {

// Frees the loaded module when the scope ends; copying is deleted, so one load is freed exactly
// once.
class ModuleOwner {
 public:
  explicit ModuleOwner(HMODULE h) : h_(h) {}
  ~ModuleOwner() {
    if (h_) FreeLibrary(h_);
  }
  ModuleOwner(const ModuleOwner&) = delete;
  ModuleOwner& operator=(const ModuleOwner&) = delete;
  HMODULE get() const { return h_; }

 private:
  HMODULE h_;
};

// Closes a kernel handle when the scope ends, skipping both null and INVALID_HANDLE_VALUE since
// either can mean no handle; copying is deleted, so a handle is never closed twice.
class HandleOwner {
 public:
  explicit HandleOwner(HANDLE h) : h_(h) {}
  ~HandleOwner() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

fs::path setup_exe() { return built_program("zkv-setup"); }

// Every tag that opens an element of this name (with or without a
// namespace prefix), from '<' to '>'.
std::vector<std::string> tags_named(const std::string& xml, const std::string& name) {
  std::vector<std::string> tags;
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    const size_t end = xml.find('>', at);
    if (end == std::string::npos) break;
    const std::string tag = xml.substr(at, end - at + 1);
    size_t name_start = 1;
    // Closing tags never match: in "</x>" the name ends at the '/' at index 1, which gives an
    // empty name. A colon counts as a prefix only before the name ends, so "<asmv3:dpiAware>"
    // yields "dpiAware", while a colon inside an attribute such as xmlns:asmv3 is ignored.
    const size_t name_end = tag.find_first_of(" \t\r\n/>", 1);
    const size_t colon = tag.find(':', 1);
    if (colon != std::string::npos && colon < name_end) name_start = colon + 1;
    if (tag.substr(name_start, name_end - name_start) == name) tags.push_back(tag);
    at = end + 1;
  }
  return tags;
}

// An attribute's value in one tag; empty when it is missing.
std::string attribute(const std::string& tag, const std::string& name) {
  // The name must follow whitespace, so a search for "name" cannot hit the tail of a longer
  // attribute name. Only double-quoted values are found, and a key with no closing quote falls
  // through to the next lead.
  for (const char* lead : {" ", "\t", "\r", "\n"}) {
    const std::string key = lead + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) continue;
    const size_t start = at + key.size();
    const size_t end = tag.find('"', start);
    if (end != std::string::npos) return tag.substr(start, end - start);
  }
  return {};
}

// The text inside the first element of this name.
std::string element_text(const std::string& xml, const std::string& name) {
  const auto tags = tags_named(xml, name);
  if (tags.empty()) return {};
  // find returns the earliest occurrence of the tag text, which is this first matching tag, since
  // tags_named keeps document order.
  const size_t open = xml.find(tags.front());
  const size_t start = open + tags.front().size();
  // The text runs to the next "</" of any element, so an element holding children would yield only
  // the text before the first closing tag.
  const size_t end = xml.find("</", start);
  if (end == std::string::npos) return {};
  return xml.substr(start, end - start);
}

// Callback for EnumResourceNamesW: it adds one to the int that param points to for each name, and
// returning TRUE keeps the enumeration going.
BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR param) {
  ++*reinterpret_cast<int*>(param);
  return TRUE;
}

std::string read_manifest() {
  // Loaded as a data file, the image is mapped for its resources without running its code.
  ModuleOwner module(LoadLibraryExW(setup_exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module.get()) return {};
  HRSRC info = FindResourceW(module.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  if (!info) return {};
  HGLOBAL loaded = LoadResource(module.get(), info);
  const DWORD size = SizeofResource(module.get(), info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data || size == 0) return {};
  // The bytes are copied into the string before module's destructor frees the image that
  // LockResource points into.
  return std::string(static_cast<const char*>(data), size);
}

// Holds the raw version block; pointers that query returns point into block, so they are valid
// only while this object lives and block is unchanged.
struct VersionInfo {
  std::vector<BYTE> block;

  const void* query(const std::wstring& sub, UINT* len) const {
    void* value = nullptr;
    *len = 0;
    // On failure len stays 0 and the result is nullptr.
    if (!VerQueryValueW(block.data(), sub.c_str(), &value, len)) return nullptr;
    return value;
  }

  std::string string_value(const std::wstring& name) const {
    UINT len = 0;
    // Looks in the 040904B0 string table, the same language and code page pair that the
    // Translation check in CarriesItsVersionBlock requires.
    const auto* text = static_cast<const wchar_t*>(query(L"\\StringFileInfo\\040904B0\\" + name, &len));
    // A distinct text, so a missing entry shows plainly in a failed EXPECT_EQ rather than as an
    // empty string.
    if (!text) return "(missing)";
    // len counts wide characters and may include the terminator, so trailing NULs are stripped
    // before converting.
    std::wstring w(text, len);
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    return from_wide(w);
  }
};

VersionInfo read_version_info() {
  VersionInfo info;
  const std::wstring path = setup_exe().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // Both a zero size and a failed read leave block empty, which the test checks before any query.
  if (size == 0) return info;
  info.block.resize(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, info.block.data())) info.block.clear();
  return info;
}

}  // namespace

TEST(SetupProgram, StartsAndExitsWithZero) {
  TempDir dir;
  // Screenshot mode closes the window by itself once the page is drawn, so
  // the program ends without anyone at the keyboard.
  std::wstring command = L"\"" + setup_exe().wstring() + L"\" --offscreen --shot \"" +
                         (dir / "shot.bmp").wstring() + L"\" --folder \"" + (dir / "install").wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(setup_exe().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             dir.path().c_str(), &si, &pi))
      << system_error_text(GetLastError());
  HandleOwner process(pi.hProcess);
  HandleOwner thread(pi.hThread);
  // 120000 ms is the two-minute limit.
  const DWORD waited = WaitForSingleObject(process.get(), 120000);
  if (waited != WAIT_OBJECT_0) {
    // On timeout the process is killed and briefly waited on, so it does not keep running after
    // the test fails.
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 10000);
    FAIL() << "zkv-setup.exe did not end within two minutes";
  }
  // Starts nonzero, so an unread exit code can never pass as 0.
  DWORD code = 99;
  ASSERT_TRUE(GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(code, 0u);
}

TEST(SetupProgram, CarriesOneManifestWithItsSettings) {
  {
    ModuleOwner module(LoadLibraryExW(setup_exe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(module.get()) << system_error_text(GetLastError());
    int manifests = 0;
    EnumResourceNamesW(module.get(), RT_MANIFEST, count_name, reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1) << "a second manifest would compete with ours";
  }
  const std::string xml = read_manifest();
  ASSERT_FALSE(xml.empty()) << "no RT_MANIFEST resource with id 1";

  const auto identities = tags_named(xml, "assemblyIdentity");
  // At least two: the program's own identity, taken as the first in document order, and the one
  // inside the dependency checked below.
  ASSERT_GE(identities.size(), 2u);
  EXPECT_EQ(attribute(identities[0], "type"), "win32");
  EXPECT_EQ(attribute(identities[0], "version"), "1.0.0.0");
  EXPECT_EQ(attribute(identities[0], "processorArchitecture"), "amd64");
  EXPECT_FALSE(attribute(identities[0], "name").empty());

  const auto level = tags_named(xml, "requestedExecutionLevel");
  ASSERT_EQ(level.size(), 1u);
  EXPECT_EQ(attribute(level[0], "level"), "asInvoker");
  EXPECT_EQ(attribute(level[0], "uiAccess"), "false");

  std::vector<std::string> os_ids;
  for (const auto& tag : tags_named(xml, "supportedOS")) os_ids.push_back(attribute(tag, "Id"));
  EXPECT_EQ(os_ids.size(), 2u);
  EXPECT_NE(std::find(os_ids.begin(), os_ids.end(), "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), os_ids.end())
      << "Windows 10 and 11";
  EXPECT_NE(std::find(os_ids.begin(), os_ids.end(), "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"), os_ids.end())
      << "Windows 8.1";

  EXPECT_EQ(element_text(xml, "dpiAware"), "true/pm");
  EXPECT_EQ(element_text(xml, "dpiAwareness"), "PerMonitorV2");
  EXPECT_EQ(element_text(xml, "longPathAware"), "true");

  std::string controls;
  // If several identities had this name the last would be kept; the single dependentAssembly check
  // at the end bounds that.
  for (const auto& tag : identities) {
    if (attribute(tag, "name") == "Microsoft.Windows.Common-Controls") controls = tag;
  }
  ASSERT_FALSE(controls.empty()) << "no dependency on the common controls";
  EXPECT_EQ(attribute(controls, "type"), "win32");
  EXPECT_EQ(attribute(controls, "version"), "6.0.0.0");
  EXPECT_EQ(attribute(controls, "processorArchitecture"), "*");
  EXPECT_EQ(attribute(controls, "language"), "*");
  EXPECT_EQ(attribute(controls, "publicKeyToken"), "6595b64144ccf1df");
  EXPECT_EQ(tags_named(xml, "dependentAssembly").size(), 1u);
}

TEST(SetupProgram, CarriesItsVersionBlock) {
  const VersionInfo info = read_version_info();
  ASSERT_FALSE(info.block.empty()) << system_error_text(GetLastError());

  UINT len = 0;
  // The root path "\\" gives the fixed-size VS_FIXEDFILEINFO part of the block.
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info.query(L"\\", &len));
  ASSERT_TRUE(fixed);
  ASSERT_GE(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, (0u << 16) | 7u);
  EXPECT_EQ(fixed->dwFileVersionLS, (6u << 16) | 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, (0u << 16) | 7u);
  EXPECT_EQ(fixed->dwProductVersionLS, (6u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  const auto* translation = static_cast<const WORD*>(info.query(L"\\VarFileInfo\\Translation", &len));
  ASSERT_TRUE(translation);
  // Four bytes are two WORDs, one language and one code page, which together form the 040904B0 key
  // that string_value queries.
  ASSERT_EQ(len, 4u) << "exactly one language and code page";
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);

  EXPECT_EQ(info.string_value(L"InternalName"), "zkv-setup");
  EXPECT_EQ(info.string_value(L"OriginalFilename"), "zkv-setup.exe");
  EXPECT_EQ(info.string_value(L"FileVersion"), "0.7.6");
  EXPECT_EQ(info.string_value(L"ProductVersion"), "0.7.6");
}
