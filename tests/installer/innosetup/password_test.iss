; The kept password's functions of TesselMySqlStopPassword.iss called directly: the setup's InitializeSetup
; runs the cases of a file, writes one line per case, and ends the setup without installing.
;
; PASSWORD_TEST_CASES names the cases (UTF-8 with a BOM), four lines each, as for the NSIS test
; installer (tests/installer/nsis/password_test.nsi):
;   new | draw | installation | save | load | forget | exec
;                                       the operation
;   KEY                                 (exec: a program, run with Exec)
;   PASSWORD                            save: the password; load: the one expected; exec: the
;                                       program's arguments; draw: how many new passwords;
;                                       installation: the installation of the saves after it
;   set | clear                         unused here (the NSIS error flag before the call)
; PASSWORD_TEST_RESULTS names the file of results (UTF-8), one line a case:
;   <op> errors=0|1 [value=<new password>] [match=0|1 empty=0|1 (load)] [code=<exit status> (exec)]
;   [counts=<n>,... (draw: how often each character of A-Z a-z 0-9 came up, in that order)]
; where errors=1 stands for False (for new: an empty result; for draw: any password not 24 of
; those characters). Saves are for the installation PASSWORD_TEST_INSTALLATION until an
; installation case names another.

[Setup]
AppName=TesselMySqlStopPassword.iss test
AppVersion=1
DefaultDirName={tmp}\unused
OutputBaseFilename=password_test
Uninstallable=no
PrivilegesRequired=admin
DisableWelcomePage=yes

[Code]
#include "TesselMySqlStopPassword.iss"

function Flag(Failed: Boolean): String;
begin
  Result := ' errors=' + IntToStr(Ord(Failed));
end;

// Draws Count new passwords; the line says how often each character came up.
function Draw(Count: Integer): String;
var
  Tally: array of Integer;
  Drawn, Position, Found: Integer;
  Password, Counts: String;
  Failed: Boolean;
begin
  SetArrayLength(Tally, 62);
  Failed := Count < 1;
  for Drawn := 1 to Count do
  begin
    Password := TesselNewPassword;
    if Length(Password) <> 24 then
      Failed := True;
    for Position := 1 to Length(Password) do
    begin
      Found := Pos(Password[Position], 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789');
      if Found = 0 then
        Failed := True
      else
        Tally[Found - 1] := Tally[Found - 1] + 1;
    end;
  end;
  Counts := IntToStr(Tally[0]);
  for Found := 1 to 61 do
    Counts := Counts + ',' + IntToStr(Tally[Found]);
  Result := 'draw' + Flag(Failed) + ' counts=' + Counts;
end;

function InitializeSetup: Boolean;
var
  Cases, Lines: TArrayOfString;
  Index, Code: Integer;
  Operation, Key, Argument, Line, Value, Installation: String;
begin
  Installation := GetEnv('PASSWORD_TEST_INSTALLATION');
  if not LoadStringsFromFile(GetEnv('PASSWORD_TEST_CASES'), Cases) then
    SetArrayLength(Cases, 0);
  SetArrayLength(Lines, 0);
  Index := 0;
  while Index + 3 < GetArrayLength(Cases) do
  begin
    Operation := Cases[Index];
    Key := Cases[Index + 1];
    Argument := Cases[Index + 2];
    Index := Index + 4;
    if Operation = 'new' then
    begin
      Value := TesselNewPassword;
      Line := 'new' + Flag(Value = '') + ' value=' + Value;
    end
    else if Operation = 'draw' then
      Line := Draw(StrToIntDef(Argument, 0))
    else if Operation = 'installation' then
    begin
      Installation := Argument;
      Line := 'installation' + Flag(False);
    end
    else if Operation = 'save' then
      Line := 'save' + Flag(not TesselSavePassword(Key, Argument, Installation))
    else if Operation = 'load' then
    begin
      // Set before the call: a refusal must empty it.
      Value := 'preset';
      Line := 'load' + Flag(not TesselLoadPassword(Key, Value)) + ' match=' + IntToStr(Ord(Value = Argument)) +
              ' empty=' + IntToStr(Ord(Value = ''));
    end
    else if Operation = 'forget' then
      Line := 'forget' + Flag(not TesselForgetPassword(Key))
    else if Operation = 'exec' then
    begin
      if not Exec(Key, Argument, '', SW_HIDE, ewWaitUntilTerminated, Code) then
        Code := -1;
      Line := 'exec code=' + IntToStr(Code);
    end
    else
      Line := 'unknown operation ' + Operation;
    SetArrayLength(Lines, GetArrayLength(Lines) + 1);
    Lines[GetArrayLength(Lines) - 1] := Line;
  end;
  SaveStringsToUTF8File(GetEnv('PASSWORD_TEST_RESULTS'), Lines, False);
  Result := False;
end;
