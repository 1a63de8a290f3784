; The kept password's functions of TesselMySqlStopPassword.iss called directly: the setup's InitializeSetup
; runs the cases of a file, writes one line per case, and ends the setup without installing.
;
; PASSWORD_TEST_CASES names the cases (UTF-8 with a BOM), four lines each, as for the NSIS test
; installer (tests/installer/nsis/password_test.nsi):
;   new | save | load | forget | exec | draw
;                                       the operation (draw: TesselNewPassword PASSWORD times, the
;                                       passwords to the file KEY, one a line)
;   KEY                                 (exec: a program, run with Exec; save: KEY or
;                                       KEY|INSTALLATION, the installation "C:\Tessel Test" when
;                                       not given)
;   PASSWORD                            save: the password; load: the one expected; exec: the
;                                       program's arguments
;   set | clear                         unused here (the NSIS error flag before the call)
; PASSWORD_TEST_RESULTS names the file of results (UTF-8), one line a case:
;   <op> errors=0|1 [value=<new password>] [match=0|1 empty=0|1 (load)] [code=<exit status> (exec)]
;   draw failures=<n>
; where errors=1 stands for False (for new: an empty result), failures the empty results.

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

// Draws Count new passwords into the file Path, one a line; the line says how many were empty.
function Draw(const Path: String; Count: Integer): String;
var
  Drawn: TArrayOfString;
  Index, Failures: Integer;
begin
  SetArrayLength(Drawn, Count);
  Failures := 0;
  for Index := 0 to Count - 1 do
  begin
    Drawn[Index] := TesselNewPassword;
    if Drawn[Index] = '' then
      Failures := Failures + 1;
  end;
  if not SaveStringsToFile(Path, Drawn, False) then
    Failures := -1;
  Result := 'draw failures=' + IntToStr(Failures);
end;

function InitializeSetup: Boolean;
var
  Cases, Lines: TArrayOfString;
  Index, Code: Integer;
  Operation, Key, Argument, Line, Value, Installation: String;
begin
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
      Line := Draw(Key, StrToIntDef(Argument, 0))
    else if Operation = 'save' then
    begin
      Installation := 'C:\Tessel Test';
      if Pos('|', Key) > 0 then
      begin
        Installation := Copy(Key, Pos('|', Key) + 1, Length(Key));
        Key := Copy(Key, 1, Pos('|', Key) - 1);
      end;
      Line := 'save' + Flag(not TesselSavePassword(Key, Argument, Installation));
    end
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
