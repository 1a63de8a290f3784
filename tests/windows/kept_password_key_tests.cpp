// The kept password's key on a real Windows, where it matters: from the first moment that anyone
// can open it, its owner is Administrators and its DACL the protected one; and its value is a DPAPI
// blob in machine scope. The key is made by save_password.exe, an NSIS installer that calls the
// include's TesselSavePassword (tests/kit/save_password.nsi), while this program watches its parent
// key. The Save writes HKLM: these cases need a process run as administrator, else they are skipped.
// Under Wine they cannot pass, and are skipped: Wine applies no descriptor given to RegCreateKeyEx
// (a new key has Wine's default DACL until RegSetKeySecurity), and its DPAPI blobs name a provider of
// its own and keep no flags (their header's flags are 0 with CRYPTPROTECT_LOCAL_MACHINE and without).
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "windows_test_support.h"

namespace {

constexpr DWORD View32 = KEY_WOW64_32KEY;
const std::wstring KeyPrefix = L"TesselKitKeyTest-";
constexpr const char *Password = "KitKey7Password";
// The entropy that both includes give CryptProtectData.
constexpr char Entropy[] = "TesselMySqlStop.TesselAdminPassword.1";

bool IsElevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool elevated =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
        elevation.TokenIsElevated;
    CloseHandle(token);
    return elevated;
}

std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }

// HKLM\SOFTWARE in the 32-bit view, where the includes keep the password.
HKEY OpenSoftware(REGSAM access)
{
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, access | View32, &key);
    return status == ERROR_SUCCESS ? key : nullptr;
}

void DeleteKey(const std::wstring &name)
{
    HKEY software = OpenSoftware(KEY_ALL_ACCESS);
    if (!software)
        return;
    RegDeleteTreeW(software, name.c_str());
    RegDeleteKeyExW(software, name.c_str(), View32, 0);
    RegCloseKey(software);
}

// Keys that a run killed at its limit left behind: none may change the next run.
void DeleteKeysOfEarlierRuns()
{
    HKEY software = OpenSoftware(KEY_READ);
    if (!software)
        return;
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name / sizeof name[0];
        if (RegEnumKeyExW(software, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (std::wstring(name, length).rfind(KeyPrefix, 0) == 0)
            names.emplace_back(name, length);
    }
    RegCloseKey(software);
    for (const std::wstring &old : names)
        DeleteKey(old);
}

// A key's owner and DACL as this program reads them, and whether they are the kept password's:
// owner Administrators, the DACL protected, and full control for SYSTEM and Administrators only,
// none of it inherited.
struct KeySecurity {
    std::string sddl;
    bool ownerIsAdministrators = false;
    bool daclProtected = false;
    bool onlySystemAndAdministrators = false;
    bool isThePasswordsOwn() const
    {
        return ownerIsAdministrators && daclProtected && onlySystemAndAdministrators;
    }
};

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return CreateWellKnownSid(type, nullptr, buffer, &size) && EqualSid(sid, buffer);
}

KeySecurity ReadKeySecurity(HKEY key)
{
    KeySecurity result;
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    RegGetKeySecurity(key, what, nullptr, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    if (RegGetKeySecurity(key, what, buffer.data(), &size) != ERROR_SUCCESS) {
        result.sddl = "(RegGetKeySecurity failed)";
        return result;
    }
    PSECURITY_DESCRIPTOR descriptor = buffer.data();
    char *text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, what, &text,
                                                             nullptr)) {
        result.sddl = text;
        LocalFree(text);
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    result.ownerIsAdministrators = GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner &&
                                   IsWellKnown(owner, WinBuiltinAdministratorsSid);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    result.daclProtected =
        GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl)
        return result;
    bool system = false, administrators = false, others = false;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        ACE_HEADER *header = nullptr;
        if (!GetAce(dacl, index, reinterpret_cast<void **>(&header)) ||
            header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERITED_ACE)) {
            others = true;
            continue;
        }
        const auto *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
        PSID sid = const_cast<DWORD *>(&ace->SidStart);
        const bool full = ace->Mask == KEY_ALL_ACCESS;
        if (full && IsWellKnown(sid, WinLocalSystemSid))
            system = true;
        else if (full && IsWellKnown(sid, WinBuiltinAdministratorsSid))
            administrators = true;
        else
            others = true;
    }
    result.onlySystemAndAdministrators = system && administrators && !others;
    return result;
}

// What one Save showed: its exit status, the key's security at the first moment this program could
// open it (from a change notification on the parent), and once the Save had ended.
struct WatchedSave {
    bool ended = false;
    DWORD exitCode = 0;
    bool seenBeforeTheEnd = false;
    KeySecurity first;
    KeySecurity last;
};

WatchedSave WatchSave(const std::wstring &name, const std::wstring &installation)
{
    WatchedSave result;
    HKEY software = OpenSoftware(KEY_NOTIFY);
    HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(nullptr, software) << "HKLM\\SOFTWARE (32-bit view) cannot be watched";
    if (!software || !changed)
        return result;
    EXPECT_EQ(ERROR_SUCCESS,
              RegNotifyChangeKeyValue(software, FALSE, REG_NOTIFY_CHANGE_NAME, changed, TRUE));

    // The installer at a low priority and this thread at the highest: the watcher looks as soon as
    // the key's name appears.
    std::wstring commandLine = L"\"" + Wide(ProgramPath("save_password.exe")) +
                               L"\" /S /KEY=SOFTWARE\\" + name + L" /PASSWORD=" + Wide(Password) +
                               L" /INSTALLATION=" + installation;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const int priority = GetThreadPriority(GetCurrentThread());
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, BELOW_NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "save_password.exe could not be started: error " << GetLastError();
    } else {
        const ULONGLONG deadline = GetTickCount64() + 120000;
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            const HANDLE handles[] = {changed, process.hProcess};
            const DWORD woken = WaitForMultipleObjects(
                result.seenBeforeTheEnd ? 1 : 2, result.seenBeforeTheEnd ? &process.hProcess : handles,
                FALSE, now < deadline ? DWORD(deadline - now) : 0);
            if (!result.seenBeforeTheEnd && woken == WAIT_OBJECT_0) {
                // Another name may have changed: watching again before looking, a key made between
                // the two is either seen now or notified.
                RegNotifyChangeKeyValue(software, FALSE, REG_NOTIFY_CHANGE_NAME, changed, TRUE);
                HKEY key = nullptr;
                if (RegOpenKeyExW(software, name.c_str(), 0, READ_CONTROL | View32, &key) ==
                    ERROR_SUCCESS) {
                    result.first = ReadKeySecurity(key);
                    result.seenBeforeTheEnd = true;
                    RegCloseKey(key);
                }
                continue;
            }
            if (woken == (result.seenBeforeTheEnd ? WAIT_OBJECT_0 : WAIT_OBJECT_0 + 1)) {
                result.ended = true;
                GetExitCodeProcess(process.hProcess, &result.exitCode);
            } else {
                TerminateProcess(process.hProcess, 1);
                WaitForSingleObject(process.hProcess, 10000);
            }
            break;
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    SetThreadPriority(GetCurrentThread(), priority);
    HKEY key = nullptr;
    if (RegOpenKeyExW(software, name.c_str(), 0, READ_CONTROL | View32, &key) == ERROR_SUCCESS) {
        result.last = ReadKeySecurity(key);
        RegCloseKey(key);
    }
    CloseHandle(changed);
    RegCloseKey(software);
    return result;
}

// The flags field of a DPAPI blob: after its version (1), the provider's GUID
// (CRYPTPROTECT_DEFAULT_PROVIDER), the master key's version and its GUID, at offset 40. False when
// the bytes are no such blob.
bool BlobFlags(const std::vector<BYTE> &blob, DWORD &flags)
{
    static const GUID DefaultProvider = {
        0xdf9d8cd0, 0x1501, 0x11d1, {0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb}};
    DWORD version = 0;
    GUID provider{};
    if (blob.size() < 48)
        return false;
    std::memcpy(&version, blob.data(), 4);
    std::memcpy(&provider, blob.data() + 4, sizeof provider);
    std::memcpy(&flags, blob.data() + 40, 4);
    return version == 1 && IsEqualGUID(provider, DefaultProvider);
}

std::vector<BYTE> Protect(DWORD flags)
{
    const wchar_t text[] = L"KitKey7Password";
    DATA_BLOB in{sizeof text - sizeof text[0], reinterpret_cast<BYTE *>(const_cast<wchar_t *>(text))};
    DATA_BLOB entropy{sizeof Entropy - 1, reinterpret_cast<BYTE *>(const_cast<char *>(Entropy))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, flags, &out))
        return {};
    std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return blob;
}

class KeptPasswordKey : public testing::Test {
protected:
    void SetUp() override
    {
        if (IsWine())
            GTEST_SKIP()
                << "Wine applies no descriptor given to RegCreateKeyEx and keeps no flags in its DPAPI "
                   "blobs: only a real Windows shows these";
        if (!IsElevated())
            GTEST_SKIP()
                << "the kept password's cases need a command prompt run as administrator (the Save "
                   "writes HKLM)";
        DeleteKeysOfEarlierRuns();
        name_ = KeyPrefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64());
        installation_ = L"C:\\TesselKitKeyTest\\" + name_;
    }
    void TearDown() override
    {
        if (!name_.empty())
            DeleteKey(name_);
    }

    std::wstring name_;
    std::wstring installation_;
};

// The header is read as the value's check below reads it: a blob made here with and without
// CRYPTPROTECT_LOCAL_MACHINE tells the two apart. Needs no administrator.
TEST(DpapiBlobHeader, TellsMachineScopeFromUserScope)
{
    if (IsWine())
        GTEST_SKIP() << "Wine's DPAPI blobs name a provider of its own and keep no flags";
    DWORD userFlags = 0, machineFlags = 0;
    ASSERT_TRUE(BlobFlags(Protect(CRYPTPROTECT_UI_FORBIDDEN), userFlags)) << "no DPAPI blob header";
    ASSERT_TRUE(BlobFlags(Protect(CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN), machineFlags))
        << "no DPAPI blob header";
    EXPECT_EQ(0u, userFlags & CRYPTPROTECT_LOCAL_MACHINE) << "flags 0x" << std::hex << userFlags;
    EXPECT_NE(0u, machineFlags & CRYPTPROTECT_LOCAL_MACHINE) << "flags 0x" << std::hex << machineFlags;
}

// Each Save is watched from its parent key. A key born without the Save's descriptor is seen in the
// moment before the Save sets its security in some runs only (under Wine, which applies no such
// descriptor, in 3 of 10 runs and in 7 of 40; looking again and again instead of waiting for the
// notification saw it in none of 40), so 50 runs are made.
TEST_F(KeptPasswordKey, IsTheProtectedOneFromItsFirstMoment)
{
    for (int run = 0; run < 50; ++run) {
        const std::wstring name = name_ + L"-" + std::to_wstring(run);
        const WatchedSave save = WatchSave(name, installation_);
        DeleteKey(name);
        ASSERT_TRUE(save.ended) << "save_password.exe did not end within 120 s";
        ASSERT_EQ(0u, save.exitCode) << "the Save failed (run " << run << ")";
        EXPECT_TRUE(save.seenBeforeTheEnd)
            << "the key was never seen while the Save ran (run " << run << ")";
        EXPECT_TRUE(save.first.isThePasswordsOwn())
            << "run " << run << ": at its first moment the key had " << save.first.sddl;
        EXPECT_TRUE(save.last.isThePasswordsOwn())
            << "run " << run << ": after the Save the key has " << save.last.sddl;
    }
}

TEST_F(KeptPasswordKey, ValueIsInMachineScope)
{
    const WatchedSave save = WatchSave(name_, installation_);
    ASSERT_TRUE(save.ended && save.exitCode == 0) << "the Save failed";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + name_).c_str(), 0,
                                           KEY_QUERY_VALUE | View32, &key));
    DWORD type = 0, size = 4096;
    std::vector<BYTE> blob(size);
    const LONG status =
        RegQueryValueExW(key, L"TesselAdminPassword", nullptr, &type, blob.data(), &size);
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, status);
    ASSERT_EQ(DWORD(REG_BINARY), type);
    blob.resize(size);
    DWORD flags = 0;
    ASSERT_TRUE(BlobFlags(blob, flags)) << "the value is no DPAPI blob";
    EXPECT_NE(0u, flags & CRYPTPROTECT_LOCAL_MACHINE) << "flags 0x" << std::hex << flags;

    // And it is the password, as the includes' Load reads it.
    DATA_BLOB in{DWORD(blob.size()), blob.data()};
    DATA_BLOB entropy{sizeof Entropy - 1, reinterpret_cast<BYTE *>(const_cast<char *>(Entropy))};
    DATA_BLOB out{};
    ASSERT_TRUE(
        CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        << "error " << GetLastError();
    const std::wstring plain(reinterpret_cast<wchar_t *>(out.pbData), out.cbData / sizeof(wchar_t));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    EXPECT_EQ(Password, Narrow(plain));
}

}  // namespace
