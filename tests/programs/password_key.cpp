// The kept password's registry key as other code of a product sees it, for the PasswordStore
// tests: reads what the installers wrote, and damages it. Everything in the 32-bit view.
//
//   password_key.exe dacl KEY OUT        the key's DACL as SDDL (or "no key")
//   password_key.exe dump KEY OUT        "type=<n> size=<n> hex=<bytes>", or "no key" / "no value"
//   password_key.exe open KEY OUT        the value decrypted as the guide says: "hex=<bytes>"
//   password_key.exe seal KEY HEX        writes HEX's bytes, protected as the guide says
//   password_key.exe flip|cut|sz|delete KEY
//                                        every fifth byte changed / the first half kept / the same
//                                        bytes as REG_SZ / the value removed
//   password_key.exe other KEY           adds a value "Other" to the key (made if missing)
// Exits with 0 when it did what it was asked, 1 otherwise.
#include <windows.h>
#include <sddl.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const wchar_t ValueName[] = L"TesselAdminPassword";
const char Entropy[] = "TesselMySqlStop.TesselAdminPassword.1";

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

HKEY OpenKey(const char *key, REGSAM access)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(key).c_str(), 0, access | KEY_WOW64_32KEY, &handle) !=
        ERROR_SUCCESS)
        return nullptr;
    return handle;
}

// The value's type and bytes; false when the key or the value is missing.
bool ReadValue(HKEY handle, DWORD &type, std::vector<BYTE> &bytes)
{
    DWORD size = 0;
    if (RegQueryValueExW(handle, ValueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    bytes.resize(size);
    return RegQueryValueExW(handle, ValueName, nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS;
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

int Dacl(const char *key, const char *out)
{
    HKEY handle = OpenKey(key, READ_CONTROL);
    if (handle == nullptr)
        return WriteOut(out, "no key") ? 0 : 1;
    std::vector<BYTE> descriptor(4096);
    DWORD size = static_cast<DWORD>(descriptor.size());
    const LONG status = RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data(), &size);
    RegCloseKey(handle);
    char *sddl = nullptr;
    if (status != ERROR_SUCCESS ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &sddl, nullptr))
        return 1;
    const bool written = WriteOut(out, sddl);
    LocalFree(sddl);
    return written ? 0 : 1;
}

int Dump(const char *key, const char *out, bool open)
{
    HKEY handle = OpenKey(key, KEY_QUERY_VALUE);
    if (handle == nullptr)
        return WriteOut(out, "no key") ? 0 : 1;
    DWORD type = 0;
    std::vector<BYTE> bytes;
    const bool read = ReadValue(handle, type, bytes);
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
    std::vector<BYTE> bytes;
    for (const char *pair = hex; pair[0] != '\0' && pair[1] != '\0'; pair += 2) {
        unsigned value = 0;
        std::sscanf(pair, "%2x", &value);
        bytes.push_back(static_cast<BYTE>(value));
    }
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

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 1;
    const std::string verb = argv[1];
    if (verb == "dacl" && argc == 4)
        return Dacl(argv[2], argv[3]);
    if ((verb == "dump" || verb == "open") && argc == 4)
        return Dump(argv[2], argv[3], verb == "open");
    if (verb == "seal" && argc == 4)
        return Seal(argv[2], argv[3]);
    if (verb == "other" && argc == 3)
        return Other(argv[2]);
    if (argc == 3)
        return Damage(argv[1], argv[2]);
    return 1;
}
