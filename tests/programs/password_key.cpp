// The kept password's registry key as other code of a product sees it, for the PasswordStore
// tests: reads what the installers wrote, and damages it. Everything in the 32-bit view.
//
//   password_key.exe dacl KEY OUT        the key's DACL as SDDL (or "no key")
//   password_key.exe security KEY OUT    the key's owner and DACL as SDDL (or "no key")
//   password_key.exe dump KEY OUT [NAME] "type=<n> size=<n> hex=<bytes>", or "no key" / "no value",
//                                        of the value NAME (TesselAdminPassword unless given)
//   password_key.exe open KEY OUT        the value decrypted as the guide says: "hex=<bytes>"
//   password_key.exe seal KEY HEX        writes HEX's bytes, protected as the guide says
//   password_key.exe flip|cut|sz|delete KEY
//                                        every fifth byte changed / the first half kept / the same
//                                        bytes as REG_SZ / the value removed
//   password_key.exe other KEY           adds a value "Other" to the key (made if missing)
//   password_key.exe plant KEY [INSTALLATION]
//                                        the key as someone else may have left it: owner Users, a
//                                        DACL that lets Users read, a value TesselAdminPassword
//                                        (REG_BINARY "planted"), a TesselInstallation when given,
//                                        and a subkey "Planted" (a value "Planted", the same owner
//                                        and DACL)
//   password_key.exe hold KEY READY GO OUT
//                                        opens the key and its subkey "Planted", writes the file
//                                        READY, waits (up to 10 minutes) for the file GO, then
//                                        reads TesselAdminPassword through the key's handle and
//                                        "Planted" through the subkey's, and writes both Win32
//                                        statuses to OUT: "value=<n> subkey=<n>" (a handle on a
//                                        deleted key answers ERROR_KEY_DELETED, 1018)
//   password_key.exe scan-parent HEX OUT the times the bytes HEX occur in the readable memory of
//                                        the process that started this one: "count=<n>"
// Exits with 0 when it did what it was asked, 1 otherwise.
#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t ValueName[] = L"TesselAdminPassword";
const wchar_t InstallationName[] = L"TesselInstallation";
const wchar_t PlantedName[] = L"Planted";
const char Entropy[] = "TesselMySqlStop.TesselAdminPassword.1";
// Owner Users, who may read; Administrators and SYSTEM as usual.
const wchar_t PlantedSecurity[] = L"O:BUD:(A;OICI;KR;;;BU)(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)";

std::wstring Wide(const char *text)
{
    std::wstring wide(std::strlen(text) + 1, L'\0');
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(units > 0 ? units - 1 : 0);
    return wide;
}

bool WriteOut(const char *path, const std::string &text)
{
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    std::fputs(text.c_str(), file);
    std::fputs("\r\n", file);
    return std::fclose(file) == 0;
}

std::string Hex(const std::vector<BYTE> &bytes)
{
    std::string hex;
    char pair[3];
    for (BYTE byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

std::vector<BYTE> FromHex(const char *hex)
{
    std::vector<BYTE> bytes;
    for (const char *pair = hex; pair[0] != '\0' && pair[1] != '\0'; pair += 2) {
        unsigned value = 0;
        std::sscanf(pair, "%2x", &value);
        bytes.push_back(static_cast<BYTE>(value));
    }
    return bytes;
}

HKEY OpenKey(const char *key, REGSAM access)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, access | KEY_WOW64_32KEY, &handle) !=
        ERROR_SUCCESS)
        return nullptr;
    return handle;
}

// The value's type and bytes; false when the key or the value is missing.
bool ReadValue(HKEY handle, DWORD &type, std::vector<BYTE> &bytes, const wchar_t *name = ValueName)
{
    DWORD size = 0;
    if (RegQueryValueExW(handle, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    bytes.resize(size);
    return RegQueryValueExW(handle, name, nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS;
}

bool WriteValue(HKEY handle, DWORD type, const std::vector<BYTE> &bytes)
{
    return RegSetValueExW(handle, ValueName, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())) ==
           ERROR_SUCCESS;
}

DATA_BLOB EntropyBlob()
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(std::strlen(Entropy));
    blob.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(Entropy));
    return blob;
}

// The key's DACL, and with OWNER_SECURITY_INFORMATION in WHAT its owner, as SDDL.
int Security(const char *key, const char *out, SECURITY_INFORMATION what)
{
    HKEY handle = OpenKey(key, READ_CONTROL);
    if (handle == nullptr)
        return WriteOut(out, "no key") ? 0 : 1;
    std::vector<BYTE> descriptor(4096);
    DWORD size = static_cast<DWORD>(descriptor.size());
    const LONG status = RegGetKeySecurity(handle, what, descriptor.data(), &size);
    RegCloseKey(handle);
    char *sddl = nullptr;
    if (status != ERROR_SUCCESS || !ConvertSecurityDescriptorToStringSecurityDescriptorA(
                                       descriptor.data(), SDDL_REVISION_1, what, &sddl, nullptr))
        return 1;
    const bool written = WriteOut(out, sddl);
    LocalFree(sddl);
    return written ? 0 : 1;
}

int Dump(const char *key, const char *out, bool open, const wchar_t *name = ValueName)
{
    HKEY handle = OpenKey(key, KEY_QUERY_VALUE);
    if (handle == nullptr)
        return WriteOut(out, "no key") ? 0 : 1;
    DWORD type = 0;
    std::vector<BYTE> bytes;
    const bool read = ReadValue(handle, type, bytes, name);
    RegCloseKey(handle);
    if (!read)
        return WriteOut(out, "no value") ? 0 : 1;
    if (!open)
        return WriteOut(out, "type=" + std::to_string(type) + " size=" + std::to_string(bytes.size()) +
                                 " hex=" + Hex(bytes))
                   ? 0
                   : 1;
    DATA_BLOB sealed = {static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB entropy = EntropyBlob();
    DATA_BLOB plain = {0, nullptr};
    if (!CryptUnprotectData(&sealed, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &plain))
        return WriteOut(out, "not decrypted") ? 0 : 1;
    const std::vector<BYTE> text(plain.pbData, plain.pbData + plain.cbData);
    LocalFree(plain.pbData);
    return WriteOut(out, "hex=" + Hex(text)) ? 0 : 1;
}

int Seal(const char *key, const char *hex)
{
    std::vector<BYTE> bytes = FromHex(hex);
    DATA_BLOB plain = {static_cast<DWORD>(bytes.size()), bytes.data()};
    DATA_BLOB entropy = EntropyBlob();
    DATA_BLOB sealed = {0, nullptr};
    if (!CryptProtectData(&plain, nullptr, &entropy, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &sealed))
        return 1;
    const std::vector<BYTE> blob(sealed.pbData, sealed.pbData + sealed.cbData);
    LocalFree(sealed.pbData);
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return 1;
    const bool written = WriteValue(handle, REG_BINARY, blob);
    RegCloseKey(handle);
    return written ? 0 : 1;
}

int Damage(const char *how, const char *key)
{
    HKEY handle = OpenKey(key, KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (handle == nullptr)
        return 1;
    DWORD type = 0;
    std::vector<BYTE> bytes;
    bool done = ReadValue(handle, type, bytes);
    if (done && std::strcmp(how, "flip") == 0) {
        for (std::size_t i = 0; i < bytes.size(); i += 5)
            bytes[i] ^= 0x5A;
        done = WriteValue(handle, type, bytes);
    } else if (done && std::strcmp(how, "cut") == 0) {
        bytes.resize(bytes.size() / 2);
        done = WriteValue(handle, type, bytes);
    } else if (done && std::strcmp(how, "sz") == 0) {
        // The same bytes, with a terminator as a string has one.
        bytes.push_back(0);
        bytes.push_back(0);
        done = WriteValue(handle, REG_SZ, bytes);
    } else if (done && std::strcmp(how, "delete") == 0) {
        done = RegDeleteValueW(handle, ValueName) == ERROR_SUCCESS;
    } else {
        done = false;
    }
    RegCloseKey(handle);
    return done ? 0 : 1;
}

int Other(const char *key)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return 1;
    const DWORD one = 1;
    const bool written =
        RegSetValueExW(handle, L"Other", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one),
                       sizeof one) == ERROR_SUCCESS;
    RegCloseKey(handle);
    return written ? 0 : 1;
}

// Setting an owner other than oneself takes the restore privilege, which an administrator holds
// disabled.
void EnableRestorePrivilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
        return;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

bool SetPlantedSecurity(HKEY handle)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(PlantedSecurity, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    const bool set = RegSetKeySecurity(handle, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       descriptor) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return set;
}

bool SetText(HKEY handle, const wchar_t *name, const std::wstring &text)
{
    return RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

int Plant(const char *key, const char *installation)
{
    EnableRestorePrivilege();
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return 1;
    const char planted[] = "planted";
    bool done = WriteValue(handle, REG_BINARY, std::vector<BYTE>(planted, planted + sizeof planted - 1));
    if (done && installation != nullptr)
        done = SetText(handle, InstallationName, Wide(installation));
    HKEY subkey = nullptr;
    if (done)
        done = RegCreateKeyExW(handle, PlantedName, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                               nullptr, &subkey, nullptr) == ERROR_SUCCESS;
    if (done) {
        done = SetText(subkey, PlantedName, L"planted") && SetPlantedSecurity(subkey);
        RegCloseKey(subkey);
    }
    done = done && SetPlantedSecurity(handle);
    RegCloseKey(handle);
    return done ? 0 : 1;
}

bool FileExists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

int Hold(const char *key, const char *ready, const char *go, const char *out)
{
    HKEY handle = OpenKey(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
    if (handle == nullptr)
        return 1;
    HKEY subkey = nullptr;
    if (RegOpenKeyExW(handle, PlantedName, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &subkey) !=
        ERROR_SUCCESS) {
        RegCloseKey(handle);
        return 1;
    }
    bool went = WriteOut(ready, "ready");
    for (int waited = 0; went && !FileExists(go); waited += 50) {
        if (waited >= 600000)
            went = false;
        Sleep(50);
    }
    std::vector<BYTE> bytes(4096);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(bytes.size());
    const LONG valueStatus = RegQueryValueExW(handle, ValueName, nullptr, &type, bytes.data(), &size);
    size = static_cast<DWORD>(bytes.size());
    const LONG subkeyStatus = RegQueryValueExW(subkey, PlantedName, nullptr, &type, bytes.data(), &size);
    RegCloseKey(subkey);
    RegCloseKey(handle);
    return went && WriteOut(out, "value=" + std::to_string(valueStatus) +
                                     " subkey=" + std::to_string(subkeyStatus))
               ? 0
               : 1;
}

DWORD ParentProcessId()
{
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

int ScanParent(const char *hex, const char *out)
{
    const std::vector<BYTE> pattern = FromHex(hex);
    const DWORD parent = ParentProcessId();
    HANDLE process =
        parent == 0 ? nullptr : OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, parent);
    if (process == nullptr || pattern.empty())
        return 1;
    std::size_t count = 0;
    MEMORY_BASIC_INFORMATION region;
    std::vector<BYTE> bytes;
    for (BYTE *address = nullptr;
         VirtualQueryEx(process, address, &region, sizeof region) == sizeof region;
         address = static_cast<BYTE *>(region.BaseAddress) + region.RegionSize) {
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (region.State != MEM_COMMIT || (region.Protect & readable) == 0 ||
            (region.Protect & PAGE_GUARD) != 0)
            continue;
        bytes.resize(region.RegionSize);
        SIZE_T read = 0;
        if (!ReadProcessMemory(process, region.BaseAddress, bytes.data(), bytes.size(), &read))
            continue;
        for (std::size_t at = 0; at + pattern.size() <= read; ++at)
            if (std::memcmp(&bytes[at], pattern.data(), pattern.size()) == 0)
                ++count;
    }
    CloseHandle(process);
    return WriteOut(out, "count=" + std::to_string(count)) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 1;
    const std::string verb = argv[1];
    if (verb == "dacl" && argc == 4)
        return Security(argv[2], argv[3], DACL_SECURITY_INFORMATION);
    if (verb == "security" && argc == 4)
        return Security(argv[2], argv[3], OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    if ((verb == "dump" || verb == "open") && argc == 4)
        return Dump(argv[2], argv[3], verb == "open");
    if (verb == "dump" && argc == 5)
        return Dump(argv[2], argv[3], false, Wide(argv[4]).c_str());
    if (verb == "plant" && (argc == 3 || argc == 4))
        return Plant(argv[2], argc == 4 ? argv[3] : nullptr);
    if (verb == "hold" && argc == 6)
        return Hold(argv[2], argv[3], argv[4], argv[5]);
    if (verb == "scan-parent" && argc == 4)
        return ScanParent(argv[2], argv[3]);
    if (verb == "seal" && argc == 4)
        return Seal(argv[2], argv[3]);
    if (verb == "other" && argc == 3)
        return Other(argv[2]);
    if (argc == 3)
        return Damage(argv[1], argv[2]);
    return 1;
}
