// Windows specifics of the platform layer: stack traces that end at the thread's start, the
// processor count under an affinity mask, whole-file writes over hidden files, the access lists
// of a case home and of a kept case.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/stack_trace.hpp"
#include "platform/temp_dir.hpp"
#include "platform/thread.hpp"
#include "platform/utf8_path.hpp"
#include "tests/directory_access.hpp"

namespace {

// The calling process's TOKEN_USER (its User.Sid is the current user); empty when it cannot be
// read.
std::vector<unsigned char> current_user() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> user(256);
  DWORD size = 0;
  const BOOL read =
      GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
  CloseHandle(token);
  if (!read) return {};
  return user;
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// What the system runs before a thread's own start function is not part of its trace.
TEST(StackTrace, EndsAtTheThreadsStartAndGivesAddressesForAddr2line) {
  std::vector<std::string> on_worker;
  std::thread worker([&] { on_worker = hc::platform::capture_stack_trace(); });
  worker.join();
  std::vector<std::string> on_main = hc::platform::capture_stack_trace();
  for (const std::vector<std::string>* trace : {&on_worker, &on_main}) {
    ASSERT_FALSE(trace->empty());
    std::string all;
    for (const std::string& frame : *trace) all += frame + "\n";
    for (const std::string& frame : *trace) {
      EXPECT_NE(lower(frame).rfind("ntdll.dll", 0), 0U) << all;
      EXPECT_NE(lower(frame).rfind("kernel32.dll", 0), 0U) << all;
    }
    // The innermost frame is this test program's, with an address in its file's own terms.
    EXPECT_EQ(trace->front().rfind("platform_test.exe+0x", 0), 0U) << all;
    EXPECT_NE(trace->front().find(" (addr2line 0x"), std::string::npos) << all;
  }
}

TEST(LogicalProcessors, CountsOnlyTheProcessorsOfTheAffinityMask) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  const DWORD_PTR lowest = process_mask & (~process_mask + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  const unsigned restricted = hc::platform::logical_processors();
  SetProcessAffinityMask(GetCurrentProcess(), process_mask);
  EXPECT_EQ(restricted, 1U);
  EXPECT_GE(hc::platform::logical_processors(), 1U);
}

TEST(WriteFile, ReplacesAHiddenFileAndKeepsItHidden) {
  auto dir = hc::platform::TempDir::create("write-file-");
  ASSERT_TRUE(dir.ok());
  const std::filesystem::path file = dir.value().path() / "hidden";
  ASSERT_TRUE(hc::platform::write_file(file, "old and longer").ok());
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const hc::platform::Result<void> written = hc::platform::write_file(file, "new");
  ASSERT_TRUE(written.ok()) << written.error().describe();
  auto content = hc::platform::read_file(file);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(content.value(), "new");
  EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
}

// A home grants only this user, SYSTEM and Administrators, for everything inside it too, and
// takes nothing from the temporary directory's list. Wine keeps no access list: it gives the
// directory Unix permissions from the list it is made with and shows a list made from those
// (owner, SYSTEM, and Everyone where the group or others may read), so there only what that
// mapping shows is checked: no entry for anyone else, full control for the user.
TEST(TempDir, AHomeGrantsOnlyTheUserSystemAndAdministrators) {
  auto dir = hc::platform::TempDir::create("acl-test-");
  ASSERT_TRUE(dir.ok()) << dir.error().describe();
  const HANDLE handle = CreateFileW(dir.value().path().c_str(), READ_CONTROL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor);
  CloseHandle(handle);
  ASSERT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "no access list: everyone may enter";

  const std::vector<unsigned char> user = current_user();
  ASSERT_FALSE(user.empty());
  std::vector<unsigned char> system(SECURITY_MAX_SID_SIZE);
  std::vector<unsigned char> administrators(SECURITY_MAX_SID_SIZE);
  DWORD system_size = SECURITY_MAX_SID_SIZE;
  DWORD administrators_size = SECURITY_MAX_SID_SIZE;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &system_size));
  ASSERT_TRUE(
      CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators.data(), &administrators_size));
  const PSID user_sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  const PSID allowed[] = {user_sid, system.data(), administrators.data()};

  bool user_has_all = false;
  for (WORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = const_cast<DWORD*>(&ace->SidStart);
    EXPECT_TRUE(EqualSid(sid, allowed[0]) || EqualSid(sid, allowed[1]) || EqualSid(sid, allowed[2]))
        << "entry " << i;
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && EqualSid(sid, user_sid) &&
        ace->Mask == FILE_ALL_ACCESS) {
      user_has_all = true;
    }
    if (!under_wine()) {
      EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
      EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
                OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)
          << i;
      EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << i;
    }
  }
  EXPECT_TRUE(user_has_all);
  if (!under_wine()) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "inherits from the temporary directory";
    EXPECT_EQ(dacl->AceCount, 3);
  }
  LocalFree(descriptor);
}

// A directory made to stay (a kept case's staging directory, renamed into place later) takes
// the entries its directory passes on, as one the user makes there does; none of the home's
// private list. Here the keep directory lets everyone read what is made in it. On Windows the
// list is read back whole: inherited, not protected, Everyone's entry there. Under wine, which
// keeps no list, both directories get Unix permissions from the umask and show the same list,
// where a private one would show no entry for Everyone.
TEST(TempDir, ADirectoryMadeToStayTakesWhatItsDirectoryPassesOn) {
  auto base = hc::platform::TempDir::create("acl-keep-test-");
  ASSERT_TRUE(base.ok()) << base.error().describe();
  const std::vector<unsigned char> user = current_user();
  ASSERT_FALSE(user.empty());
  wchar_t* user_text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &user_text));
  const std::wstring keep_sddl = L"D:P(A;OICI;FA;;;" + std::wstring(user_text) + L")(A;OICI;FRFX;;;WD)";
  LocalFree(user_text);
  PSECURITY_DESCRIPTOR keep_descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(keep_sddl.c_str(), SDDL_REVISION_1,
                                                                   &keep_descriptor, nullptr));
  SECURITY_ATTRIBUTES keep_attributes{sizeof keep_attributes, keep_descriptor, FALSE};
  const std::filesystem::path keep = base.value().path() / "keep";
  const BOOL made = CreateDirectoryW(keep.c_str(), &keep_attributes);
  LocalFree(keep_descriptor);
  ASSERT_TRUE(made);
  const std::filesystem::path reference = keep / "made-by-the-user";
  ASSERT_TRUE(CreateDirectoryW(reference.c_str(), nullptr));

  auto staging =
      hc::platform::TempDir::create_in(keep, ".case.keeping-", hc::platform::TempDir::Access::as_made_there);
  ASSERT_TRUE(staging.ok()) << staging.error().describe();
  const std::string access = hc::test::directory_access(staging.value().path());
  EXPECT_EQ(access, hc::test::directory_access(reference));
  EXPECT_NE(access.rfind("error", 0), 0U) << access;
  if (!under_wine()) {
    EXPECT_NE(access.rfind("D:P", 0), 0U) << access;
    EXPECT_NE(access.find(";;;WD)"), std::string::npos) << access;
    EXPECT_NE(access.find("ID;"), std::string::npos) << access;
  }
}

}  // namespace
