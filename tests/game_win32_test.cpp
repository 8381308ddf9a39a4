// What only Windows has: the Smart App Control state in the registry, exit
// codes beyond one byte, and the error code of a refused start.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/paths.h"
#include "platform/os.h"
#include "platform/subprocess.h"
#include "support/fake_programs.h"
#include "support/game_fakes.h"
#include "support/test_support.h"
#include "platform/winapi.h"

namespace {

using namespace std::chrono_literals;

// PolicyValue reads and writes these two keys and this value under HKEY_LOCAL_MACHINE. Each
// ASSERT_TRUE on a set fails if the process cannot write there.
const wchar_t* const CI_KEY = L"SYSTEM\\CurrentControlSet\\Control\\CI";
const wchar_t* const POLICY_KEY = L"SYSTEM\\CurrentControlSet\\Control\\CI\\Policy";
const wchar_t* const VALUE = L"VerifiedAndReputablePolicyState";

// Any failure to open the key returns false, not only a missing key.
bool key_exists(const wchar_t* path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Sets the Smart App Control value for one test and puts back what was there
// (the value, or its absence, and any key the test had to make).
class PolicyValue {
 public:
  // The constructor records which keys exist before any set can create them. It then reads the
  // value in two calls: the first passes no buffer and only learns the size, and the second fills
  // the buffer. The resize keeps the size the second call reports. If the value is absent,
  // original_ stays empty and the destructor deletes the value instead of writing it back.
  PolicyValue() {
    ci_existed_ = key_exists(CI_KEY);
    policy_existed_ = key_exists(POLICY_KEY);
    DWORD type = 0, size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, POLICY_KEY, VALUE, RRF_RT_ANY, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<BYTE> data(size);
      if (RegGetValueW(HKEY_LOCAL_MACHINE, POLICY_KEY, VALUE, RRF_RT_ANY, &type, data.data(), &size) ==
          ERROR_SUCCESS) {
        data.resize(size);
        original_ = Saved{type, data};
      }
    }
  }
  // The value is restored or deleted first, then the Policy key, then CI. RegDeleteKeyW cannot
  // delete a key that still has subkeys, so the child key has to go before its parent.
  ~PolicyValue() {
    if (original_) {
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, POLICY_KEY, VALUE, original_->type, original_->data.data(),
                      static_cast<DWORD>(original_->data.size()));
    } else {
      RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, POLICY_KEY, VALUE);
    }
    if (!policy_existed_) RegDeleteKeyW(HKEY_LOCAL_MACHINE, POLICY_KEY);
    if (!ci_existed_) RegDeleteKeyW(HKEY_LOCAL_MACHINE, CI_KEY);
  }

  // The type is passed through unchanged, so a test can store the same bytes under a type other
  // than REG_DWORD. The result is true only on ERROR_SUCCESS.
  bool set(DWORD type, const void* data, DWORD size) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, POLICY_KEY, VALUE, type, data, size) == ERROR_SUCCESS;
  }
  // This writes the four bytes of the by-value parameter as REG_DWORD.
  bool set_dword(DWORD v) { return set(REG_DWORD, &v, sizeof v); }
  // The result is ignored, so removing a value that is already gone is harmless.
  void remove() { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, POLICY_KEY, VALUE); }

 private:
  // Saved holds both the type and the exact bytes. smart_app_control_on treats a REG_BINARY 1
  // differently from a REG_DWORD 1, so the type must come back unchanged along with the bytes.
  struct Saved {
    DWORD type;
    std::vector<BYTE> data;
  };
  bool ci_existed_ = false;
  bool policy_existed_ = false;
  std::optional<Saved> original_;
};

// NOTE carries a space at each end and is matched as a substring. It therefore sits inside a
// longer text rather than being the whole text.
const std::string NOTE = " Smart App Control is on on this PC and may have refused it. ";

// A nullopt text never has the note.
bool has_note(const std::optional<std::string>& text) {
  return text && text->find(NOTE) != std::string::npos;
}

// One PolicyValue spans every state here, because the registry is only put back when it is
// destroyed at the end. Only a REG_DWORD of 1 turns the note on. The values 0 and 2, the binary
// and qword forms, and an absent value all read as off.
TEST(SmartAppControlState, OnlyTheDwordOneCountsAsOn) {
  PolicyValue policy;
  ASSERT_TRUE(policy.set_dword(1));
  EXPECT_TRUE(smart_app_control_on());
  EXPECT_TRUE(has_note(explain_start_failure(0xC0000135u)));
  // A second code, 0xC0000142, also takes the on/off state through missing_file_text's flag.
  EXPECT_EQ(explain_start_failure(0xC0000142u), missing_file_text(0xC0000142u, true));
  // The Smart App Control codes read nothing and say the same either way.
  EXPECT_EQ(explain_start_failure(0xC0000428u), smart_app_control_text());

  ASSERT_TRUE(policy.set_dword(0));
  EXPECT_FALSE(smart_app_control_on());
  // With the value 0, the text is missing_file_text's off form, which has no note in it.
  EXPECT_EQ(explain_start_failure(0xC0000135u), missing_file_text(0xC0000135u, false));

  ASSERT_TRUE(policy.set_dword(2));
  EXPECT_FALSE(has_note(explain_start_failure(0xC0000135u)));

  // Four bytes of another type are not the DWORD value.
  const BYTE one[4] = {1, 0, 0, 0};
  ASSERT_TRUE(policy.set(REG_BINARY, one, sizeof one));
  EXPECT_FALSE(smart_app_control_on());
  // The qword 1 has the same numeric value as the DWORD 1, but its type and size differ, and it
  // still reads as off.
  const ULONGLONG q = 1;
  ASSERT_TRUE(policy.set(REG_QWORD, &q, sizeof q));
  EXPECT_FALSE(smart_app_control_on());

  // An absent value gives exactly the same text as 0.
  policy.remove();
  EXPECT_FALSE(smart_app_control_on());
  EXPECT_EQ(explain_start_failure(0xC0000135u), missing_file_text(0xC0000135u, false));
}

// Nothing is cached: changing the value between two calls changes the answer. 0xC000012F is a
// third code that carries the note.
TEST(SmartAppControlState, ReadOnEveryCall) {
  PolicyValue policy;
  ASSERT_TRUE(policy.set_dword(0));
  EXPECT_FALSE(has_note(explain_start_failure(0xC000012Fu)));
  ASSERT_TRUE(policy.set_dword(1));
  EXPECT_TRUE(has_note(explain_start_failure(0xC000012Fu)));
}

// The members are built in declaration order, so dir exists before repo is derived from it.
// ZKV_FAKE_LOG is unset for each test, and boxes collects every message box text the game watch
// would have shown.
class WindowsGame : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path repo = dir / "ZKV" / "zendrovar";
  ScopedEnv log_env{"ZKV_FAKE_LOG", std::nullopt};
  CapturedBoxes boxes;

  void SetUp() override {
    fs::create_directories(repo / "port");
    install_fake_game(repo);
  }

  // The fake reads its exit code as decimal, so 0xC0000135 is written as "exit 3221225781". That
  // value is too big for one byte. The script variable is restored when this function returns. The
  // watch is called on this thread, so it has finished before any test reads boxes.
  void watch_exit(uint32_t code) {
    write_text(dir / "g.txt", "exit " + std::to_string(code) + "\n");
    ScopedEnv script("ZKV_FAKE_SCRIPT_ZENDROVARRECOMP", path_text(dir / "g.txt"));
    auto game = start_game(repo);
    ASSERT_TRUE(game.has_value());
    watch_game_start_thread(std::move(*game), GameWatch{6000, 10ms});
  }
};

// boxes belongs to the fixture, so texts accumulate across iterations: after run i there are i + 1
// texts, and texts[i] is the newest. Each iteration's PolicyValue is destroyed before the next one
// sets its state.
TEST_F(WindowsGame, EarlyEndWithDllNotFoundCarriesTheNoteOnlyWhenSmartAppControlIsOn) {
  const DWORD states[] = {1, 0};
  for (size_t i = 0; i < 2; ++i) {
    const bool on = states[i] == 1;
    PolicyValue policy;
    ASSERT_TRUE(policy.set_dword(states[i]));
    watch_exit(0xC0000135u);
    const auto texts = boxes.texts();
    ASSERT_EQ(texts.size(), i + 1) << states[i];
    EXPECT_EQ(texts[i], missing_file_text(0xC0000135u, on)) << states[i];
    // The code appears in the text as uppercase hex with a 0x prefix.
    EXPECT_NE(texts[i].find("(code 0xC0000135)."), std::string::npos) << states[i];
  }
}

// No policy is set here, because this code gives the Smart App Control text in either state.
TEST_F(WindowsGame, EarlyEndWithInvalidImageHash) {
  watch_exit(0xC0000428u);
  const auto texts = boxes.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], smart_app_control_text());
}

// A clean exit shows no box.
TEST_F(WindowsGame, EarlyEndWithZero) {
  watch_exit(0);
  EXPECT_TRUE(boxes.texts().empty());
}

// A missing file makes start_process report ERROR_FILE_NOT_FOUND. start_game then gives nothing
// and shows no box.
TEST_F(WindowsGame, MissingGameFailsWithFileNotFound) {
  fs::remove(game_exe_path(repo));
  ProcessLaunch launch;
  launch.program = path_text(game_exe_path(repo));
  auto started = start_process(launch);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error_code, static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(start_game(repo).has_value());
  EXPECT_TRUE(boxes.texts().empty());
}

// The error code only has to be nonzero and absent from explain_start_failure's table. In that
// case start_game fails without a box.
TEST_F(WindowsGame, GameThatIsNoProgramIsRefusedWithoutABox) {
  // Windows refuses it with a code of its own (not one the table names).
  write_text(game_exe_path(repo), "not a program");
  ProcessLaunch launch;
  launch.program = path_text(game_exe_path(repo));
  auto started = start_process(launch);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error_code, 0u);
  EXPECT_FALSE(explain_start_failure(started.error_code).has_value());
  EXPECT_FALSE(start_game(repo).has_value());
  EXPECT_TRUE(boxes.texts().empty());
}

}  // namespace
