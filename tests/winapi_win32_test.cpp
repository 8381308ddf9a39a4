// What only Windows has: registry reads, exit codes and creation times as
// Windows itself reports them, and job limits.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>

#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/child_programs.h"
#include "support/test_support.h"
#include "platform/wide_win32.h"
#include "platform/winapi.h"

namespace {

// A registry key of the test's own, removed with everything under it.
class TestKey {
 public:
  // The random number keeps each run's key apart from other runs. The trailing "inner" key puts
  // everything under one parent that can be removed whole. created_ stays false when creation
  // fails, for example in HKLM without the rights to write there.
  TestKey(HKEY root, const char* purpose) : root_(root) {
    std::random_device rd;
    subkey_ = std::string("Software\\ZkvSetupTest-") + purpose + "-" + std::to_string(rd()) + "\\inner";
    created_ = RegCreateKeyExW(root_, to_wide(subkey_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                               nullptr) == ERROR_SUCCESS;
  }
  // top is subkey without its last part: the random key under Software that holds inner. The key
  // handle is closed only if the key was made.
  ~TestKey() {
    if (created_) RegCloseKey(key_);
    const std::string top = subkey_.substr(0, subkey_.rfind('\\'));
    RegDeleteTreeW(root_, to_wide(top).c_str());
    RegDeleteKeyW(root_, to_wide(top).c_str());
  }
  // The class can't be copied, so the key handle is closed only once.
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  bool created() const { return created_; }
  const std::string& subkey() const { return subkey_; }

  // A failed ASSERT here returns only from set, and the test goes on to its next step.
  void set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key_, to_wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  // The size in bytes includes the terminating wide NUL. For example, "Adapter" is 7 characters
  // plus the NUL, which is 8 × sizeof(wchar_t), or 16 bytes on Windows.
  void set_text(const char* name, DWORD type, const std::string& text) {
    const std::wstring w = to_wide(text);
    set(name, type, w.c_str(), static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  }

 private:
  HKEY root_;
  // key_ stays null when creation fails.
  HKEY key_ = nullptr;
  std::string subkey_;
  bool created_ = false;
};

// GetWindowsDirectoryW returns the length without the NUL, which is exactly the size the view
// needs. The result is the folder that %SystemRoot% is expected to expand to.
std::string windows_folder() {
  wchar_t buf[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
  return from_wide(std::wstring_view(buf, n));
}

}  // namespace

TEST(Registry, StringValuesOfTheCurrentUser) {
  TestKey key(HKEY_CURRENT_USER, "strings");
  ASSERT_TRUE(key.created());
  key.set_text("plain", REG_SZ, "C:\\Games\\Zendrovar Kelvast ✓");
  key.set_text("empty", REG_SZ, "");
  // The known variable is expanded and the unknown one is left as written.
  key.set_text("expand", REG_EXPAND_SZ, "%SystemRoot%\\System32;%ZKV_NOT_A_VARIABLE%");
  const DWORD dword = 42;
  key.set("number", REG_DWORD, &dword, sizeof dword);
  // A string stored without its terminating NUL still reads whole.
  const std::wstring bare = L"no terminator";
  key.set("bare", REG_SZ, bare.data(), static_cast<DWORD>(bare.size() * sizeof(wchar_t)));

  const auto read = [&](const char* name) { return read_registry_string(RegistryRoot::CurrentUser, key.subkey(), name); };
  EXPECT_EQ(read("plain"), "C:\\Games\\Zendrovar Kelvast ✓");
  EXPECT_EQ(read("empty"), "");
  EXPECT_EQ(read("expand"), windows_folder() + "\\System32;%ZKV_NOT_A_VARIABLE%");
  // A DWORD value is not a string, so no text is read from it.
  EXPECT_EQ(read("number"), std::nullopt);
  EXPECT_EQ(read("bare"), "no terminator");
  EXPECT_EQ(read("missing"), std::nullopt);
  EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, key.subkey() + "\\missing", "plain"), std::nullopt);
  // The same key is not under the other root.
  EXPECT_EQ(read_registry_string(RegistryRoot::LocalMachine, key.subkey(), "plain"), std::nullopt);
}

// The stored text is 20 characters long but expands to 3000. The read must therefore make room for
// the expansion, not just for the size that was stored.
TEST(Registry, ALongExpansionFitsTheRoomLeftForIt) {
  TestKey key(HKEY_CURRENT_USER, "expansion");
  ASSERT_TRUE(key.created());
  const std::string long_value(3000, 'x');
  ScopedEnv var("ZKV_LONG_EXPANSION", long_value);
  key.set_text("expand", REG_EXPAND_SZ, "%ZKV_LONG_EXPANSION%");
  EXPECT_EQ(read_registry_string(RegistryRoot::CurrentUser, key.subkey(), "expand"), long_value);
}

TEST(Registry, RawBytesOfTheLocalMachine) {
  TestKey key(HKEY_LOCAL_MACHINE, "bytes");
  if (!key.created()) GTEST_SKIP() << "HKLM is not writable for this user";
  // A value of zero length reads as no value at all, not as an empty vector.
  key.set("zero", REG_BINARY, nullptr, 0);
  const uint64_t qword = 0x0102030405060708ull;
  key.set("qword", REG_QWORD, &qword, sizeof qword);
  const DWORD dword = 0xA0B0C0D0u;
  key.set("dword", REG_DWORD, &dword, sizeof dword);
  const unsigned char blob[] = {0x00, 0xFF, 0x10};
  key.set("blob", REG_BINARY, blob, sizeof blob);
  key.set_text("text", REG_SZ, "Adapter");

  EXPECT_EQ(read_hklm_bytes(key.subkey(), "zero"), std::nullopt);
  // The QWORD is stored little-endian, so its lowest byte (0x08) comes back first.
  EXPECT_EQ(read_hklm_bytes(key.subkey(), "qword"),
            (std::vector<uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(read_hklm_bytes(key.subkey(), "dword"), (std::vector<uint8_t>{0xD0, 0xC0, 0xB0, 0xA0}));
  EXPECT_EQ(read_hklm_bytes(key.subkey(), "blob"), (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_EQ(read_hklm_bytes(key.subkey(), "missing"), std::nullopt);
  EXPECT_EQ(read_registry_string(RegistryRoot::LocalMachine, key.subkey(), "text"), "Adapter");
}

TEST(JobsWin32, KillingAJobEndsEveryProcessWithCodeOne) {
  TempDir dir;
  Process child = start_zkv_child({"wait-file", path_text(dir / "go"), "60000", "spawn", path_text(dir / "grandchild"),
                               "2", "sleep", "60000", "sleep", "60000"});
  RunningChild running = put_in_job(child, false);
  ASSERT_TRUE(running.job.valid());
  write_text(dir / "go", "");
  const uint32_t grandchild = pid_from_file(dir / "grandchild");
  ASSERT_NE(grandchild, 0u);
  // Held open here, so that its exit code can still be read.
  HANDLE held = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, grandchild);
  ASSERT_NE(held, nullptr);
  kill_job(running);
  EXPECT_EQ(WaitForSingleObject(held, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(held, &code));
  EXPECT_EQ(code, 1u);
  // While the handle is held, wait_for_pid sees the same code of 1.
  EXPECT_EQ(wait_for_pid(grandchild), std::optional<uint32_t>(1u));
  CloseHandle(held);
  auto child_code = child.wait();
  ASSERT_TRUE(child_code);
  EXPECT_EQ(*child_code, 1u);
}

TEST(ProcessIdentityWin32, CreationTimeIsTheProcessesFileTime) {
  Process child = start_zkv_child({"sleep", "60000"});
  FILETIME creation{}, exit{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(reinterpret_cast<HANDLE>(child.native()), &creation, &exit, &kernel, &user));
  // process_creation_time returns the FILETIME joined into one number: the high half shifted up by
  // 32 bits, OR the low half.
  const uint64_t expected = (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  EXPECT_EQ(process_creation_time(child.pid()), expected);
  // A FILETIME of this century: after 2020-01-01.
  EXPECT_GT(expected, 132223104000000000ull);
  kill_job(JobHandle(), child.pid());
  ASSERT_TRUE(child.wait());
  EXPECT_EQ(process_creation_time(child.pid()), std::nullopt);
}

TEST(ProcessIdentityWin32, ExitCodesOfAWaitKeepAllThirtyTwoBits) {
  // The exit code is above 2^31, so it has its top bit set. It must come back unchanged as an
  // unsigned 32-bit value.
  Process child = start_zkv_child({"sleep", "100", "exit", "3221226536"});
  EXPECT_EQ(wait_for_pid(child.pid()), std::optional<uint32_t>(3221226536u));
  ASSERT_TRUE(child.wait());
}

TEST(ProcessIdentityWin32, OwnProcessIsNoConsoleHost) {
  // Neither this test program nor the id 0xFFFFFFF0 is taken as a console host.
  EXPECT_FALSE(is_conhost(GetCurrentProcessId()));
  EXPECT_FALSE(is_conhost(0xFFFFFFF0u));
}
