// TesselMySqlStopPassword.iss: the product's kept password for an Inno Setup 6 setup or
// uninstaller: a new one, kept protected under HKLM, read back and forgotten. Include it in the
// [Code] section; it includes TesselMySqlStop.iss, whose rules for a password it shares:
//
//   [Code]
//   #include "TesselMySqlStopPassword.iss"
//
// function TesselNewPassword: String;
//   24 characters of A-Z a-z 0-9 from RtlGenRandom, each equally likely; '' on failure.
// function TesselSavePassword(const Key, Password, Installation: String): Boolean;
//   Keeps Password under HKLM\Key (32-bit view) for the installation in the folder Installation,
//   in a key made anew, owned by Administrators, that only SYSTEM and Administrators can open.
//   False on any failure; with nothing changed when the utility would refuse Password or the key
//   belongs to another installation.
// function TesselLoadPassword(const Key: String; var Password: String): Boolean;
//   The kept password; False and '' on any failure.
// function TesselForgetPassword(const Key: String): Boolean;
//   Removes it, and the key once empty; True also when there was nothing to forget.
// The rules, the format and why: installer/README.md, "The kept password".
//
// Everything else here is private to these functions (prefix TesselPrivate).

#include "TesselMySqlStop.iss"

#ifndef TESSEL_MYSQL_STOP_PASSWORD_ISS
#define TESSEL_MYSQL_STOP_PASSWORD_ISS

const
  // The format that every reader of the kept password shares (installer/README.md).
  TesselPrivatePasswordValue = 'TesselAdminPassword';
  TesselPrivateInstallationValue = 'TesselInstallation';
  TesselPrivatePasswordEntropy = 'TesselMySqlStop.TesselAdminPassword.1';
  TesselPrivateKeySecurity = 'O:BAD:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)';
  TesselPrivatePasswordAlphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
  TesselPrivateHklm = $80000002;
  TesselPrivateView32 = $0200;               // KEY_WOW64_32KEY
  TesselPrivateKeyAllAccess = $F003F;
  TesselPrivateKeyQueryValue = $0001;
  TesselPrivateKeySetValue = $0002;
  TesselPrivateRegSz = 1;
  TesselPrivateRegBinary = 3;
  TesselPrivateCreatedNewKey = 1;
  TesselPrivateProtectFlags = 5;             // CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE
  TesselPrivateUiForbidden = 1;
  TesselPrivateOwnerAndDacl = $80000005;     // OWNER_ | DACL_ | PROTECTED_DACL_SECURITY_INFORMATION
  TesselPrivateZeroInit = $0040;             // LPTR
  TesselPrivateSealedMax = 4096;
  TesselPrivateNotFound = 2;                 // ERROR_FILE_NOT_FOUND
  TesselPrivateInvalidData = 13;             // ERROR_INVALID_DATA
  TesselPrivateCompareEqual = 2;             // CSTR_EQUAL

type
  // DATA_BLOB: a size and the address of the bytes (this setup is a 32-bit process).
  TTesselPrivateBlob = record
    Size: Cardinal;
    Data: Cardinal;
  end;
  TTesselPrivateSecurityAttributes = record
    Length: Cardinal;
    Descriptor: Cardinal;
    InheritHandle: Integer;
  end;

function TesselPrivateLocalAlloc(Flags, Size: Cardinal): Cardinal;
  external 'LocalAlloc@kernel32.dll stdcall';
function TesselPrivateLocalFree(Memory: Cardinal): Cardinal;
  external 'LocalFree@kernel32.dll stdcall';
procedure TesselPrivateZeroMemory(Memory, Size: Cardinal);
  external 'RtlZeroMemory@kernel32.dll stdcall';
// The same, on the characters of a string of the script's own.
procedure TesselPrivateZeroString(Text: String; Size: Cardinal);
  external 'RtlZeroMemory@kernel32.dll stdcall';
procedure TesselPrivateCopyFromString(Destination: Cardinal; Source: String; Size: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';
procedure TesselPrivateCopyFromAnsi(Destination: Cardinal; Source: AnsiString; Size: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';
procedure TesselPrivateCopyToString(Destination: String; Source, Size: Cardinal);
  external 'RtlMoveMemory@kernel32.dll stdcall';
// RtlGenRandom; its BOOLEAN is the result's low byte.
function TesselPrivateGenRandom(var Buffer: TTesselPrivateBytes; Size: Cardinal): Integer;
  external 'SystemFunction036@advapi32.dll stdcall';
function TesselPrivateProtect(var Plain: TTesselPrivateBlob; NullDescription: Cardinal;
  var Entropy: TTesselPrivateBlob; NullReserved, NullPrompt, Flags: Cardinal;
  var Sealed: TTesselPrivateBlob): Integer;
  external 'CryptProtectData@crypt32.dll stdcall';
function TesselPrivateUnprotect(var Sealed: TTesselPrivateBlob; NullDescription: Cardinal;
  var Entropy: TTesselPrivateBlob; NullReserved, NullPrompt, Flags: Cardinal;
  var Plain: TTesselPrivateBlob): Integer;
  external 'CryptUnprotectData@crypt32.dll stdcall';
function TesselPrivateRegCreateKey(Root: Cardinal; SubKey: String; Reserved, NullClass, Options,
  Access: Cardinal; var Security: TTesselPrivateSecurityAttributes; var Key, Disposition: Cardinal): Integer;
  external 'RegCreateKeyExW@advapi32.dll stdcall';
function TesselPrivateRegOpenKey(Root: Cardinal; SubKey: String; Options, Access: Cardinal;
  var Key: Cardinal): Integer;
  external 'RegOpenKeyExW@advapi32.dll stdcall';
function TesselPrivateSddlToDescriptor(Sddl: String; Revision: Cardinal; var Descriptor: Cardinal;
  NullSize: Cardinal): Integer;
  external 'ConvertStringSecurityDescriptorToSecurityDescriptorW@advapi32.dll stdcall';
function TesselPrivateRegSetKeySecurity(Key, Information, Descriptor: Cardinal): Integer;
  external 'RegSetKeySecurity@advapi32.dll stdcall';
function TesselPrivateRegSetValue(Key: Cardinal; Name: String; Reserved, ValueType, Data,
  Size: Cardinal): Integer;
  external 'RegSetValueExW@advapi32.dll stdcall';
function TesselPrivateRegQueryValue(Key: Cardinal; Name: String; NullReserved: Cardinal;
  var ValueType: Cardinal; Data: Cardinal; var Size: Cardinal): Integer;
  external 'RegQueryValueExW@advapi32.dll stdcall';
// The same two, with the characters of a string of the script's own as the data.
function TesselPrivateRegSetText(Key: Cardinal; Name: String; Reserved, ValueType: Cardinal; Data: String;
  Size: Cardinal): Integer;
  external 'RegSetValueExW@advapi32.dll stdcall';
function TesselPrivateRegQueryText(Key: Cardinal; Name: String; NullReserved: Cardinal;
  var ValueType: Cardinal; Data: String; var Size: Cardinal): Integer;
  external 'RegQueryValueExW@advapi32.dll stdcall';
function TesselPrivateRegDeleteValue(Key: Cardinal; Name: String): Integer;
  external 'RegDeleteValueW@advapi32.dll stdcall';
function TesselPrivateRegQueryInfoKey(Key, NullClass, NullClassSize, NullReserved: Cardinal;
  var SubKeys: Cardinal; NullMaxSubKey, NullMaxClass: Cardinal; var Values: Cardinal;
  NullMaxValueName, NullMaxValue, NullSecurity, NullWriteTime: Cardinal): Integer;
  external 'RegQueryInfoKeyW@advapi32.dll stdcall';
function TesselPrivateRegDeleteTree(Key, NullSubKey: Cardinal): Integer;
  external 'RegDeleteTreeW@advapi32.dll stdcall';
function TesselPrivateCompareOrdinal(First: String; FirstLength: Integer; Second: String; SecondLength: Integer;
  IgnoreCase: Integer): Integer;
  external 'CompareStringOrdinal@kernel32.dll stdcall';
function TesselPrivateRegDeleteKey(Root: Cardinal; SubKey: String; Access, Reserved: Cardinal): Integer;
  external 'RegDeleteKeyExW@advapi32.dll stdcall';
function TesselPrivateRegCloseKey(Key: Cardinal): Integer;
  external 'RegCloseKey@advapi32.dll stdcall';

// The entropy as a DATA_BLOB; False when no memory could be had. Freed by the caller.
function TesselPrivateEntropy(var Entropy: TTesselPrivateBlob): Boolean;
begin
  Entropy.Size := Length(TesselPrivatePasswordEntropy);
  Entropy.Data := TesselPrivateLocalAlloc(TesselPrivateZeroInit, Entropy.Size + 1);
  Result := Entropy.Data <> 0;
  if Result then
    TesselPrivateCopyFromAnsi(Entropy.Data, TesselPrivatePasswordEntropy, Entropy.Size);
end;

function TesselNewPassword: String;
var
  RandomBytes: TTesselPrivateBytes;
  Batch, Index: Integer;
begin
  Result := '';
  // A byte of 248 or more is drawn again, so that each of the 62 characters is equally likely
  // (248 = 4 * 62). 64 bytes give 24 characters but about once in 10^20 batches; 16 batches that do
  // not are a generator that does not work.
  for Batch := 1 to 16 do
  begin
    if (TesselPrivateGenRandom(RandomBytes, 64) and $FF) = 0 then
      Break;
    for Index := 0 to 63 do
      if (Length(Result) < 24) and (RandomBytes.Bytes[Index] < 248) then
        Result := Result + Copy(TesselPrivatePasswordAlphabet, RandomBytes.Bytes[Index] mod 62 + 1, 1);
    if Length(Result) = 24 then
      Break;
  end;
  TesselPrivateWipeBytes(RandomBytes);
  if Length(Result) <> 24 then
    Result := '';
end;

// The installation that a kept password's key names: 0 and its text, TesselPrivateNotFound when the
// key holds no TesselInstallation, another status when it cannot be read as a REG_SZ.
function TesselPrivateKeptInstallation(KeyHandle: Cardinal; var Installation: String): Integer;
var
  ValueType, Size: Cardinal;
begin
  Installation := '';
  ValueType := 0;
  Size := 0;
  Result := TesselPrivateRegQueryValue(KeyHandle, TesselPrivateInstallationValue, 0, ValueType, 0, Size);
  if Result <> 0 then
    Exit;
  Result := TesselPrivateInvalidData;
  if (ValueType <> TesselPrivateRegSz) or (Size mod 2 <> 0) then
    Exit;
  Installation := StringOfChar(' ', Size div 2 + 1);
  if TesselPrivateRegQueryText(KeyHandle, TesselPrivateInstallationValue, 0, ValueType, Installation, Size) <> 0 then
    Exit;
  // The text without its terminator; a zero inside it stays, and makes it another installation's.
  SetLength(Installation, Size div 2);
  while (Length(Installation) > 0) and (Installation[Length(Installation)] = #0) do
    SetLength(Installation, Length(Installation) - 1);
  Result := 0;
end;

// Whether an existing key may be made anew for Installation: when it holds no TesselInstallation,
// or this one as Windows compares paths (ordinal, ignoring case).
function TesselPrivateMayReplace(KeyHandle: Cardinal; const Installation: String): Boolean;
var
  Kept: String;
  Status: Integer;
begin
  Status := TesselPrivateKeptInstallation(KeyHandle, Kept);
  Result := (Status = TesselPrivateNotFound) or
            ((Status = 0) and (TesselPrivateCompareOrdinal(Kept, Length(Kept), Installation, Length(Installation), 1) =
                               TesselPrivateCompareEqual));
end;

// An installation's folder as the setup names it: not empty, no control character (C0, DEL, C1).
function TesselPrivateUsableInstallation(const Installation: String): Boolean;
var
  Index: Integer;
begin
  Result := Installation <> '';
  for Index := 1 to Length(Installation) do
    if (Ord(Installation[Index]) < 32) or ((Ord(Installation[Index]) >= 127) and (Ord(Installation[Index]) <= 159)) then
      Result := False;
end;

// Removes HKLM\Key with its subkeys and values; True when it no longer exists.
function TesselPrivateDeleteKeyTree(const Key: String): Boolean;
var
  KeyHandle: Cardinal;
begin
  if TesselPrivateRegOpenKey(TesselPrivateHklm, Key, 0, TesselPrivateKeyAllAccess or TesselPrivateView32,
                             KeyHandle) = 0 then
  begin
    TesselPrivateRegDeleteTree(KeyHandle, 0);
    TesselPrivateRegCloseKey(KeyHandle);
    TesselPrivateRegDeleteKey(TesselPrivateHklm, Key, TesselPrivateView32, 0);
  end;
  Result := TesselPrivateRegOpenKey(TesselPrivateHklm, Key, 0, TesselPrivateKeyQueryValue or TesselPrivateView32,
                                    KeyHandle) = TesselPrivateNotFound;
  if not Result then
    TesselPrivateRegCloseKey(KeyHandle);
end;

function TesselSavePassword(const Key, Password, Installation: String): Boolean;
var
  Plain, Entropy, Sealed: TTesselPrivateBlob;
  Security: TTesselPrivateSecurityAttributes;
  KeyHandle, Disposition, Descriptor: Cardinal;
  Status: Integer;
  Replaceable, Sealing: Boolean;
begin
  Result := False;
  if (Key = '') or not TesselPrivateUsablePassword(Password) or not TesselPrivateUsableInstallation(Installation) then
    Exit;
  // Another installation's password is never replaced: nothing changes.
  Status := TesselPrivateRegOpenKey(TesselPrivateHklm, Key, 0, TesselPrivateKeyQueryValue or TesselPrivateView32,
                                    KeyHandle);
  if Status = 0 then
  begin
    Replaceable := TesselPrivateMayReplace(KeyHandle, Installation);
    TesselPrivateRegCloseKey(KeyHandle);
    if not Replaceable then
      Exit;
  end
  else if Status <> TesselPrivateNotFound then
    Exit;
  // UTF-16LE without a terminator, protected before anything is written: a failure here leaves
  // the registry as it was.
  Plain.Size := Length(Password) * 2;
  Plain.Data := TesselPrivateLocalAlloc(TesselPrivateZeroInit, Plain.Size);
  if Plain.Data = 0 then
    Exit;
  TesselPrivateCopyFromString(Plain.Data, Password, Plain.Size);
  Sealed.Size := 0;
  Sealed.Data := 0;
  Sealing := TesselPrivateEntropy(Entropy);
  if Sealing then
  begin
    Sealing := TesselPrivateProtect(Plain, 0, Entropy, 0, 0, TesselPrivateProtectFlags, Sealed) <> 0;
    TesselPrivateLocalFree(Entropy.Data);
  end;
  TesselPrivateZeroMemory(Plain.Data, Plain.Size);
  TesselPrivateLocalFree(Plain.Data);
  if not Sealing then
    Exit;

  // An existing key is made anew, so that no owner, DACL, subkey or handle of before reaches the
  // password: a handle opened on the old key names a deleted key.
  if ((Status <> 0) or TesselPrivateDeleteKeyTree(Key)) and
     (TesselPrivateSddlToDescriptor(TesselPrivateKeySecurity, 1, Descriptor, 0) <> 0) then
  begin
    // Born with its owner and DACL, so that it never exists without them.
    Security.Length := 12;
    Security.Descriptor := Descriptor;
    Security.InheritHandle := 0;
    Disposition := 0;
    if TesselPrivateRegCreateKey(TesselPrivateHklm, Key, 0, 0, 0, TesselPrivateKeyAllAccess or TesselPrivateView32,
                                 Security, KeyHandle, Disposition) = 0 then
    begin
      // Set again, both in one call, before any value: Wine ignores the descriptor given at
      // creation, and there setting the DACL alone replaces the owner with the user's.
      Result := (Disposition = TesselPrivateCreatedNewKey) and
                (TesselPrivateRegSetKeySecurity(KeyHandle, TesselPrivateOwnerAndDacl, Descriptor) = 0) and
                (TesselPrivateRegSetValue(KeyHandle, TesselPrivatePasswordValue, 0, TesselPrivateRegBinary,
                                          Sealed.Data, Sealed.Size) = 0) and
                (TesselPrivateRegSetText(KeyHandle, TesselPrivateInstallationValue, 0, TesselPrivateRegSz,
                                         Installation, (Length(Installation) + 1) * 2) = 0);
      TesselPrivateRegCloseKey(KeyHandle);
      // A key that this call created goes again with a failure: nothing is left half-written.
      if (not Result) and (Disposition = TesselPrivateCreatedNewKey) then
        TesselPrivateRegDeleteKey(TesselPrivateHklm, Key, TesselPrivateView32, 0);
    end;
    TesselPrivateLocalFree(Descriptor);
  end;
  TesselPrivateLocalFree(Sealed.Data);
end;

function TesselLoadPassword(const Key: String; var Password: String): Boolean;
var
  Sealed, Entropy, Plain: TTesselPrivateBlob;
  KeyHandle, ValueType, Size: Cardinal;
  Candidate: String;
  Readable: Boolean;
begin
  Result := False;
  Password := '';
  if Key = '' then
    Exit;
  if TesselPrivateRegOpenKey(TesselPrivateHklm, Key, 0, TesselPrivateKeyQueryValue or TesselPrivateView32,
                             KeyHandle) <> 0 then
    Exit;
  Sealed.Data := TesselPrivateLocalAlloc(TesselPrivateZeroInit, TesselPrivateSealedMax);
  Size := TesselPrivateSealedMax;
  ValueType := 0;
  Readable := (Sealed.Data <> 0) and
          (TesselPrivateRegQueryValue(KeyHandle, TesselPrivatePasswordValue, 0, ValueType, Sealed.Data, Size) = 0) and
          (ValueType = TesselPrivateRegBinary) and (Size > 0);
  TesselPrivateRegCloseKey(KeyHandle);
  Sealed.Size := Size;
  Plain.Size := 0;
  Plain.Data := 0;
  if Readable then
    Readable := TesselPrivateEntropy(Entropy);
  if Readable then
  begin
    Readable := TesselPrivateUnprotect(Sealed, 0, Entropy, 0, 0, TesselPrivateUiForbidden, Plain) <> 0;
    TesselPrivateLocalFree(Entropy.Data);
  end;
  if Sealed.Data <> 0 then
    TesselPrivateLocalFree(Sealed.Data);
  if not Readable then
    Exit;
  // UTF-16LE without a terminator: an even number of bytes, 2 to 126.
  if (Plain.Size >= 2) and (Plain.Size <= 126) and (Plain.Size mod 2 = 0) then
  begin
    Candidate := StringOfChar(' ', Plain.Size div 2);
    TesselPrivateCopyToString(Candidate, Plain.Data, Plain.Size);
    Result := TesselPrivateUsablePassword(Candidate);
    if Result then
      Password := Candidate
    else
      TesselPrivateZeroString(Candidate, Plain.Size);
  end;
  TesselPrivateZeroMemory(Plain.Data, Plain.Size);
  TesselPrivateLocalFree(Plain.Data);
end;

// Removes a value of the key: True also when it was not there.
function TesselPrivateForgetValue(KeyHandle: Cardinal; const Name: String): Boolean;
var
  Status: Integer;
begin
  Status := TesselPrivateRegDeleteValue(KeyHandle, Name);
  Result := (Status = 0) or (Status = TesselPrivateNotFound);
end;

function TesselForgetPassword(const Key: String): Boolean;
var
  KeyHandle, SubKeys, Values: Cardinal;
  Status: Integer;
begin
  Result := False;
  if Key = '' then
    Exit;
  Status := TesselPrivateRegOpenKey(TesselPrivateHklm, Key, 0,
              TesselPrivateKeyQueryValue or TesselPrivateKeySetValue or TesselPrivateView32, KeyHandle);
  // No key: nothing to forget.
  if Status = TesselPrivateNotFound then
    Result := True;
  if Status <> 0 then
    Exit;
  Result := TesselPrivateForgetValue(KeyHandle, TesselPrivatePasswordValue) and
            TesselPrivateForgetValue(KeyHandle, TesselPrivateInstallationValue);
  // The key goes too once nothing else is in it.
  SubKeys := 1;
  Values := 1;
  if Result and (TesselPrivateRegQueryInfoKey(KeyHandle, 0, 0, 0, SubKeys, 0, 0, Values, 0, 0, 0, 0) <> 0) then
    Result := False;
  TesselPrivateRegCloseKey(KeyHandle);
  if Result and (SubKeys = 0) and (Values = 0) then
  begin
    Status := TesselPrivateRegDeleteKey(TesselPrivateHklm, Key, TesselPrivateView32, 0);
    Result := (Status = 0) or (Status = TesselPrivateNotFound);
  end;
end;

#endif
