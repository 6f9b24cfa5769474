/*
 * Checks how a program is entered in, removed from and looked up in the Windows start-up list,
 * using real registry calls on two scratch keys that take the place of the machine and user hives.
 * The fixture creates the keys before each test and deletes them afterwards, so the real Run
 * entries are not touched. Tests prepare entries and approvals with the static helpers, act
 * through a Startup object built on the same two handles, then read the registry back directly
 * instead of relying on what that object reports.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <random>
#include <string>
#include <vector>

#include "platform/startup_win.h"

namespace orvane::platform {
namespace {

// Value name under both the Run key and the approval key; it has to match the narrow text that the
// tests pass to the Startup calls.
const std::wstring name = L"Orvane Voice";

std::wstring running_executable() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::wstring(path, n);
}

// Two hive stand-ins under a key of their own in HKEY_CURRENT_USER.
class RegistryStartup : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random part keeps test processes that run at the same time out of each other's keys.
    // Creating a subkey below also creates the missing parents, base included.
    base = L"Software\\OrvaneVoiceTests\\" + std::to_wstring(rd());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &machine, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &user, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(machine);
    RegCloseKey(user);
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\OrvaneVoiceTests");  // refused while others run
  }
  std::unique_ptr<Startup> manager() { return make_registry_startup(machine, user); }
  // A machine hive whose Run key refuses writes, as HKEY_LOCAL_MACHINE's does without
  // administrator rights.
  std::unique_ptr<Startup> manager_without_admin() {
    HKEY run;
    EXPECT_EQ(RegCreateKeyExW(machine, run_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr), ERROR_SUCCESS);
    // The P in the descriptor protects the list from inheritance, so entries of the parent key
    // cannot bring write access back. The conversion allocates the descriptor, hence the
    // LocalFree.
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Everyone: read, delete and change the DACL (so the test can clean up), nothing else.
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KRSDWD;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    // Access is checked when a key is opened: the machine handle keeps its full rights, but
    // opening Run through it for writing is refused from here on.
    EXPECT_EQ(RegSetKeySecurity(run, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    LocalFree(sd);
    RegCloseKey(run);
    return make_registry_startup(machine, user);
  }

  // Any failure to read, a missing key included, counts as no value. All types are accepted by the
  // call so that a wrong one shows up as a failed expectation.
  static std::optional<std::wstring> run_value(HKEY hive) {
    wchar_t data[2048];
    DWORD size = sizeof data, type = 0;
    if (RegGetValueW(hive, run_key, name.c_str(), RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS) return std::nullopt;
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The size is in bytes and includes the terminator: the 7 characters of "x.exe" with its
    // quotes take 16 bytes, and 16 / 2 - 1 = 7.
    return std::wstring(data, size / sizeof(wchar_t) - 1);
  }
  static void set_run_value(HKEY hive, const std::wstring& command) {
    ASSERT_EQ(RegSetKeyValueW(hive, run_key, name.c_str(), REG_SZ, command.c_str(),
                              static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // Makes the key without a value in it. Tests need this state because enable writes an approval
  // where the key exists but does not create the key.
  static void make_approved_key(HKEY hive) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(hive, startup_approved_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Takes bytes of any length, so that values shorter than the usual 12 can be tried.
  static void set_approval(HKEY hive, std::vector<BYTE> data) {
    ASSERT_EQ(RegSetKeyValueW(hive, startup_approved_key, name.c_str(), REG_BINARY, data.data(),
                              static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  static std::optional<std::vector<BYTE>> approval(HKEY hive) {
    std::vector<BYTE> data(64);
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    if (RegGetValueW(hive, startup_approved_key, name.c_str(), RRF_RT_ANY, &type, data.data(), &size) != ERROR_SUCCESS)
      return std::nullopt;
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    data.resize(size);
    return data;
  }
  static bool key_exists(HKEY hive, const wchar_t* path) {
    HKEY key;
    if (RegOpenKeyExW(hive, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  std::wstring base;
  HKEY machine = nullptr, user = nullptr;
};

// The two differ where it matters in the last 8 bytes: all zero here, non-zero in switched_off.
// The first byte alone does not decide, as the case starting with 0x03 and ending in 8 zeros
// shows.
const std::vector<BYTE> approved_on = {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<BYTE> switched_off = {0x03, 0, 0, 0, 0x10, 0x2f, 0x8a, 0x11, 0x5c, 0x33, 0xd9, 0x01};

TEST_F(RegistryStartup, EnableWritesTheMachineEntry) {
  auto startup = manager();
  EXPECT_EQ(startup->is_enabled("Orvane Voice"), false);
  ASSERT_TRUE(startup->enable("Orvane Voice"));
  EXPECT_EQ(run_value(machine), L"\"" + running_executable() + L"\"");
  EXPECT_EQ(run_value(user), std::nullopt);
  EXPECT_FALSE(key_exists(machine, startup_approved_key));  // never created
  EXPECT_EQ(startup->is_enabled("Orvane Voice"), true);
}

TEST_F(RegistryStartup, EnableFallsBackToTheUserWhenRefused) {
  make_approved_key(user);
  auto startup = manager_without_admin();
  ASSERT_TRUE(startup->enable("Orvane Voice"));
  // The restricted key still allows reading, so nullopt here means that no entry was written, not
  // that the read was refused.
  EXPECT_EQ(run_value(machine), std::nullopt);
  EXPECT_EQ(run_value(user), L"\"" + running_executable() + L"\"");
  EXPECT_EQ(approval(user), approved_on);
  EXPECT_EQ(startup->is_enabled("Orvane Voice"), true);
}

TEST_F(RegistryStartup, EnableSwitchesAnExistingApprovalOn) {
  make_approved_key(machine);
  set_approval(machine, switched_off);
  auto startup = manager();
  EXPECT_TRUE(startup->enable("Orvane Voice"));
  EXPECT_EQ(approval(machine), approved_on);
  // The user hive has no approval key in this test, so switching the machine approval on must not
  // add one there.
  EXPECT_EQ(approval(user), std::nullopt);
}

TEST_F(RegistryStartup, ApprovalDecidesWhetherEnabled) {
  struct Case {
    const char* what;
    std::optional<std::vector<BYTE>> machine, user;
    bool enabled;
  } cases[] = {
      {"no approvals", std::nullopt, std::nullopt, true},
      {"machine switched off", switched_off, std::nullopt, false},
      {"user switched off", std::nullopt, switched_off, false},
      {"machine approval is looked up first", approved_on, switched_off, true},
      {"only the last 8 bytes count", std::vector<BYTE>{0x03, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt,
       true},
      {"a short value does not switch off", std::vector<BYTE>{0x03, 1, 1, 1, 1, 1, 1}, std::nullopt, true},
      {"exactly 8 bytes", std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 1}, std::nullopt, false},
  };
  set_run_value(user, L"\"C:\\elsewhere\\old.exe\"");  // the data is not compared
  auto startup = manager();
  for (const auto& c : cases) {
    // Approvals left by the previous case would decide the next one, so both hives are cleared
    // first. Nothing exists to delete on the first round, and that error is ignored.
    RegDeleteTreeW(machine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer");
    RegDeleteTreeW(user, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer");
    // The comma keeps both calls under the one condition. An absent optional leaves the hive
    // without even the key, which differs from an empty value.
    if (c.machine) make_approved_key(machine), set_approval(machine, *c.machine);
    if (c.user) make_approved_key(user), set_approval(user, *c.user);
    EXPECT_EQ(startup->is_enabled("Orvane Voice"), c.enabled) << c.what;
  }
}

TEST_F(RegistryStartup, DisableDeletesBothAndLeavesApprovals) {
  set_run_value(machine, L"\"x.exe\"");
  set_run_value(user, L"\"x.exe\"");
  make_approved_key(user);
  set_approval(user, approved_on);
  auto startup = manager();
  ASSERT_TRUE(startup->disable("Orvane Voice"));
  EXPECT_EQ(run_value(machine), std::nullopt);
  EXPECT_EQ(run_value(user), std::nullopt);
  // The approval outlives the entry, yet the program counts as disabled: an approval without a Run
  // entry enables nothing.
  EXPECT_EQ(approval(user), approved_on);
  EXPECT_EQ(startup->is_enabled("Orvane Voice"), false);
  EXPECT_TRUE(startup->disable("Orvane Voice"));  // nothing left to delete
}

TEST_F(RegistryStartup, DisableWithoutAdminStillClearsTheUser) {
  set_run_value(user, L"\"x.exe\"");
  auto startup = manager_without_admin();
  // The machine Run key exists but holds no entry, and its refusal of writes must neither fail the
  // call nor keep it from reaching the user hive.
  ASSERT_TRUE(startup->disable("Orvane Voice"));
  EXPECT_EQ(run_value(user), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
