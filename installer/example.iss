; An Inno Setup 6 installer for a product that runs its own MySQL server instance, with
; TesselMySqlStop.exe installed beside the product. It keeps the password of the server's tesadm
; account, protected, so that its uninstaller (started from Settings, with nothing given) and a later
; update can stop the server. Its uninstaller stops the server and waits until it has ended (its pid
; file gone, nothing answering) before it removes any file; while the server still runs, it removes
; nothing. An install over an existing installation stops that installation's server the same way
; before it replaces any file.
;
; Build it here, with TesselMySqlStop.exe in the folder above (as in the release zip):
;   ISCC.exe example.iss                          (writes Output\TesselExampleSetup.exe)
;   ISCC.exe /DTesselServerGoneTimeoutMs=60000 example.iss   (another wait limit, in milliseconds)
; Install:
;   TesselExampleSetup.exe [/VERYSILENT] [/PORT=<the instance's port>]
;     [/PIDFILE="<the server's pid file>"] [/DIR="<install folder>"]
;   The password: TESSEL_ADMIN_PASSWORD when the caller set it, else a new one (TesselNewPassword),
;   kept with TesselSavePassword under HKLM\Software\Tessel Example Product. A failed save
;   refuses the install.
; Update: the same setup run over an installation (its product.ini in the install folder, which is
; the previous installation's by default) stops that installation's server with its port and pid
; file, and with TESSEL_ADMIN_PASSWORD when set, else the kept password, and waits until it has
; ended, from PrepareToInstall, before anything is replaced. When it cannot (no password, the
; server still runs, ...) it replaces nothing, and a silent setup ends with exit status 7.
; Uninstall: from Settings (Inno Setup registers the uninstaller there), or
;   "<install folder>\unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES
; with TESSEL_ADMIN_PASSWORD when set, else the kept password. It waits: it returns once the
; product's files are gone (the uninstaller's own copy in a temporary folder then removes
; unins000.exe a moment later), with 0, the kept password then forgotten; or, when it refused and
; removed nothing (no password, no port or pid file in product.ini, the user answered No, the
; utility did not end in time, or the server still runs), with 1, the kept password left as it was.

; How long the uninstaller waits for TesselMySqlStop.exe, and then for the server to end, in
; milliseconds. A server with much to write at shutdown (large buffer pools) may need longer.
#ifndef TesselServerGoneTimeoutMs
  #define TesselServerGoneTimeoutMs 30000
#endif
; Where the password is kept: a key of the product's own below HKLM (32-bit view).
#ifndef TesselPasswordKey
  #define TesselPasswordKey "Software\Tessel Example Product"
#endif

[Setup]
AppName=Tessel Example Product
AppVersion=1.0
DefaultDirName={autopf}\Tessel Example Product
OutputBaseFilename=TesselExampleSetup
PrivilegesRequired=admin
DisableProgramGroupPage=yes

[Files]
; The product's own files, its MySQL server among them, are installed here too; the server's admin
; client is then {app}\MySQL\bin\mysqladmin.exe.
; An update replaces them whatever their version.
Source: "..\TesselMySqlStop.exe"; DestDir: "{app}"; Flags: ignoreversion

[INI]
; The instance's port and its pid file, kept for the uninstaller. The product sets its server's
; pid-file option to this same path: the server deletes that file as the last step of its shutdown,
; and the uninstaller removes nothing while it exists. An update keeps those of the installation.
Filename: "{app}\product.ini"; Section: "Server"; Key: "Port"; String: "{code:ExampleServerSetting|Port}"; Flags: uninsdeletesection
Filename: "{app}\product.ini"; Section: "Server"; Key: "PidFile"; String: "{code:ExampleServerSetting|PidFile}"; Flags: uninsdeletesection

[UninstallDelete]
Type: files; Name: "{app}\product.ini"

[Code]
#include "TesselMySqlStopPassword.iss"

function ExampleRemoveVariable(Name: String; NullValue: Cardinal): Integer;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';
function ExampleTickCount: Cardinal;
  external 'GetTickCount@kernel32.dll stdcall';
function ExampleAnsiCodePage: Cardinal;
  external 'GetACP@kernel32.dll stdcall';
function ExampleToAnsi(CodePage, Flags: Cardinal; Wide: String; WideLength: Integer; Ansi: AnsiString;
  AnsiSize: Integer; NullDefault: Cardinal; var UsedDefault: Integer): Integer;
  external 'WideCharToMultiByte@kernel32.dll stdcall';
function ExampleToAnsiUtf8(CodePage, Flags: Cardinal; Wide: String; WideLength: Integer; Ansi: AnsiString;
  AnsiSize: Integer; NullDefault: Cardinal; NullUsedDefault: Cardinal): Integer;
  external 'WideCharToMultiByte@kernel32.dll stdcall';
function ExampleFromAnsi(CodePage, Flags: Cardinal; Ansi: AnsiString; AnsiLength: Integer; Wide: String;
  WideSize: Integer): Integer;
  external 'MultiByteToWideChar@kernel32.dll stdcall';

var
  // The tesadm password: taken from the environment at the start (InitializeSetup,
  // InitializeUninstall), else the kept one; the port and pid file of the installation's server.
  ExamplePassword, ExamplePort, ExamplePidFile: String;
  // The setup runs over an existing installation (its product.ini is in the install folder).
  ExampleUpdating: Boolean;

// True when Text comes back unchanged from the ANSI code page (no character dropped or replaced by
// a look-alike). TesselMySqlStop.exe takes the admin client's path in that code page and refuses one
// that does not: a product in such a folder could never be uninstalled.
function ExampleRoundTripsAnsi(const Text: String): Boolean;
var
  Ansi: AnsiString;
  Wide: String;
  Bytes, Units, UsedDefault: Integer;
begin
  Result := Text = '';
  if Result then
    Exit;
  // At most 4 bytes a UTF-16 unit in any code page.
  Ansi := StringOfChar(' ', 4 * Length(Text) + 4);
  UsedDefault := 0;
  if ExampleAnsiCodePage = 65001 then
    Bytes := ExampleToAnsiUtf8(0, $80, Text, Length(Text), Ansi, Length(Ansi), 0, 0)
  else
    Bytes := ExampleToAnsi(0, $400, Text, Length(Text), Ansi, Length(Ansi), 0, UsedDefault);
  if (Bytes <= 0) or (UsedDefault <> 0) then
    Exit;
  Wide := StringOfChar(' ', Length(Text) + 1);
  Units := ExampleFromAnsi(0, 0, Ansi, Bytes, Wide, Length(Wide));
  Result := (Units = Length(Text)) and (Copy(Wide, 1, Units) = Text);
end;

function ExampleFolderMessage(const Folder: String): String;
begin
  Result := 'The install folder "' + Folder + '" has a name that the ANSI code page of this Windows ' +
            'cannot hold exactly. The product''s server could then never be stopped at uninstall ' +
            '(TesselMySqlStop.exe takes the admin client''s path in that code page), so nothing is ' +
            'installed there. Choose a folder whose name has only characters of that code page.';
end;

// The directory page, and silent installs (which pass it too): a folder outside the code page is
// refused before anything is written.
function NextButtonClick(CurPageID: Integer): Boolean;
begin
  Result := True;
  if (CurPageID = wpSelectDir) and not ExampleRoundTripsAnsi(WizardDirValue) then
  begin
    Log(ExampleFolderMessage(WizardDirValue));
    SuppressibleMsgBox(ExampleFolderMessage(WizardDirValue), mbCriticalError, MB_OK, IDOK);
    Result := False;
  end;
end;

procedure ExampleRefuse(const Text: String);
begin
  Log(Text);
  SuppressibleMsgBox(Text, mbCriticalError, MB_OK, IDOK);
end;

// Takes the password out of the environment at once: nothing else that the setup or uninstaller
// starts may inherit it. TesselStopServer puts it back for the utility alone.
procedure ExampleTakeGivenPassword;
begin
  ExamplePassword := GetEnv('TESSEL_ADMIN_PASSWORD');
  ExampleRemoveVariable('TESSEL_ADMIN_PASSWORD', 0);
end;

// The password for a stop, in ExamplePassword: the one given in TESSEL_ADMIN_PASSWORD (a product
// that keeps the password itself), else the kept one. '' when there is one, else the message why not.
function ExampleNoPasswordMessage(const NothingDone: String): String;
begin
  Result := '';
  if ExamplePassword = '' then
    TesselLoadPassword('{#TesselPasswordKey}', ExamplePassword);
  if ExamplePassword = '' then
    Result := 'The saved password of the product''s server could not be read, and TESSEL_ADMIN_PASSWORD is not set ' +
              'or empty: the server cannot be stopped, and ' + NothingDone + '.';
end;

// The installation's port and pid file, from its product.ini; '' when both are there, else why not.
// No defaults: a guessed port could be another instance's, or none, and would read as gone; a
// guessed pid file would never exist, and a running server would read as ended.
function ExampleSettingsMessage(const NothingDone: String): String;
begin
  Result := '';
  ExamplePort := GetIniString('Server', 'Port', '', ExpandConstant('{app}\product.ini'));
  ExamplePidFile := GetIniString('Server', 'PidFile', '', ExpandConstant('{app}\product.ini'));
  if ExamplePort = '' then
    Result := 'The product''s settings (product.ini) give no port for its server, so it cannot be stopped, ' +
              'and ' + NothingDone + '.'
  else if ExamplePidFile = '' then
    Result := 'The product''s settings (product.ini) give no pid file for its server, so its end cannot be ' +
              'seen, and ' + NothingDone + '.';
end;

// Stops the installation's server and waits until it has ended: '' once it has, else the message
// why not (the server may still run, and nothing may be changed).
function ExampleStopServer(const NothingDone: String): String;
var
  Stopped, Gone: Boolean;
  Start, Elapsed: Cardinal;
begin
  Result := '';
  Start := ExampleTickCount;
  Stopped := TesselStopServer(ExpandConstant('{app}\TesselMySqlStop.exe'),
                              ExpandConstant('{app}\MySQL\bin\mysqladmin.exe'), ExamplePort, ExamplePidFile,
                              ExamplePassword, {#TesselServerGoneTimeoutMs});
  Elapsed := ExampleTickCount - Start;
  if not Stopped then
  begin
    // False after the whole limit: the utility had not ended (its client may be waiting for a
    // server that does not answer). It is left running, and the server may still be in use.
    // (GetTickCount moves in steps of up to 16 ms.)
    if Elapsed + 50 >= {#TesselServerGoneTimeoutMs} then
    begin
      Result := 'TesselMySqlStop.exe did not end within {#TesselServerGoneTimeoutMs} ms; it is left running, ' +
                'the server may still run, and ' + NothingDone + '.';
      Exit;
    end;
    Log('TesselMySqlStop.exe could not be started or failed.');
  end;

  // The utility's own status cannot tell a stopped server from a refused login: the server's end
  // can. When the utility did not run, one check is enough.
  if Stopped then
    Gone := TesselWaitServerGone(ExamplePort, ExamplePidFile, {#TesselServerGoneTimeoutMs})
  else
    Gone := TesselWaitServerGone(ExamplePort, ExamplePidFile, 0);
  if Gone then
  begin
    Log('The server on port ' + ExamplePort + ' is gone.');
    Exit;
  end;
  Log('The server on port ' + ExamplePort + ' still answers: ' + NothingDone + '.');
  if FileExists(ExamplePidFile) then
    // A server that was killed or crashed leaves its pid file: its files may hold what a restart
    // would recover, so they are not touched while the file is there.
    Result := 'The product''s server still runs, or has ended without removing its pid file "' + ExamplePidFile +
              '" (a wrong password?), and ' + NothingDone + '. Once the server no longer runs, that file ' +
              'may be removed, and the setup or uninstall run again.'
  else
    Result := 'The product''s server on port ' + ExamplePort + ' is still running (a wrong password?), ' +
              'and ' + NothingDone + '.';
end;

// A port and pid file for product.ini ({code:ExampleServerSetting|Port}): an update keeps the
// installation's; a new install takes /PORT and /PIDFILE, or the defaults.
function ExampleServerSetting(Name: String): String;
begin
  if ExampleUpdating and (Name = 'Port') then
    Result := ExamplePort
  else if ExampleUpdating then
    Result := ExamplePidFile
  else if Name = 'Port' then
    Result := ExpandConstant('{param:PORT|3306}')
  else
    Result := ExpandConstant('{param:PIDFILE|{app}\MySQL\data\mysqld.pid}');
end;

function InitializeSetup: Boolean;
begin
  ExampleTakeGivenPassword;
  Result := True;
end;

// An update: the installation's server must have ended before any of its files is replaced. The
// password is kept again only after that, so that a wrong one given in the environment cannot take
// the place of the kept one while the server runs on.
function ExampleUpdateMessage: String;
begin
  Result := ExampleSettingsMessage('nothing is replaced');
  if Result = '' then
    Result := ExampleNoPasswordMessage('nothing is replaced');
  if Result = '' then
    Result := ExampleStopServer('nothing is replaced');
  // The server stays stopped: the product starts it again once its new files are in place
  // (CurStepChanged, ssPostInstall).
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then
  begin
    // The product's files are in place. A product with a server of its own sets it up here: on a new
    // install it creates the tesadm account with ExamplePassword (CREATE USER 'tesadm'@'localhost'
    // IDENTIFIED BY ...; GRANT SHUTDOWN ON *.* TO ...); on an update it starts its server again.
    // This example has no server of its own.
    ExamplePassword := '';
  end;
end;

// A new install: the password given, else a new one, which the product gives to its tesadm
// account (CurStepChanged, ssPostInstall). A setup run into another folder while the product is
// installed would take the installation's kept password from it.
function ExampleNewInstallMessage: String;
begin
  Result := '';
  if (WizardForm.PrevAppDir <> '') and (CompareText(WizardForm.PrevAppDir, ExpandConstant('{app}')) <> 0) and
     FileExists(AddBackslash(WizardForm.PrevAppDir) + 'product.ini') then
    Result := 'The product is installed in "' + WizardForm.PrevAppDir + '": update it there, or uninstall it ' +
              'first. Nothing is installed.'
  else if ExamplePassword = '' then
  begin
    ExamplePassword := TesselNewPassword;
    if ExamplePassword = '' then
      Result := 'No password could be made for the product''s server, and nothing is installed.';
  end;
end;

// The last word before files are written, whichever way the folder was chosen. A message returned
// here ends the setup with nothing installed or replaced (a silent one with exit status 7).
function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  ExampleUpdating := FileExists(ExpandConstant('{app}\product.ini'));
  if not ExampleRoundTripsAnsi(ExpandConstant('{app}')) then
    Result := ExampleFolderMessage(ExpandConstant('{app}'))
  else if ExampleUpdating then
    Result := ExampleUpdateMessage
  else
    Result := ExampleNewInstallMessage;
  if (Result = '') and not TesselSavePassword('{#TesselPasswordKey}', ExamplePassword, ExpandConstant('{app}')) then
    Result := 'The password of the product''s server could not be kept in HKLM\{#TesselPasswordKey} (or it is ' +
              'one that TesselMySqlStop.exe refuses), and nothing is installed.';
  if Result <> '' then
  begin
    ExamplePassword := '';
    Log(Result);
  end;
end;

// Runs before Inno's "Are you sure?" question, so it stops nothing: a user who answers No keeps a
// running server. It only refuses an uninstall that could never stop the server, which is sound
// this early: nothing has been started or changed, and the user is spared a question whose Yes could
// only end with nothing removed. Returning False ends it with nothing removed and exit status 1.
function InitializeUninstall: Boolean;
var
  Refusal: String;
begin
  // An uninstaller started from Settings has no TESSEL_ADMIN_PASSWORD (the elevation prompt gives
  // it a new environment): then the kept password.
  ExampleTakeGivenPassword;
  Refusal := ExampleNoPasswordMessage('nothing is uninstalled');
  if Refusal = '' then
    Refusal := ExampleSettingsMessage('nothing is uninstalled');
  Result := Refusal = '';
  if not Result then
  begin
    ExamplePassword := '';
    ExampleRefuse(Refusal);
  end;
end;

// usUninstall comes after the user has answered Yes to "Are you sure?" (at once when silent), and
// before any file is removed: the server is stopped only for an uninstall that goes ahead. Abort
// there ends the uninstaller with nothing removed and exit status 1; Inno Setup then keeps its
// entry in Settings, and the kept password stays, so that the uninstall can be tried again.
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Refusal: String;
begin
  if CurUninstallStep = usUninstall then
  begin
    Refusal := ExampleStopServer('nothing is uninstalled');
    ExamplePassword := '';
    if Refusal <> '' then
    begin
      ExampleRefuse(Refusal);
      Abort;
    end;
  end
  else if CurUninstallStep = usPostUninstall then
  begin
    // The files are gone: only now is the kept password forgotten (Inno Setup removes its entry in
    // Settings itself). While the utility is still there (it could not be removed), the password
    // stays, for a stop that may yet be needed.
    if FileExists(ExpandConstant('{app}\TesselMySqlStop.exe')) then
      Log('TesselMySqlStop.exe is still there: the kept password stays.')
    else if not TesselForgetPassword('{#TesselPasswordKey}') then
      Log('The kept password could not be removed from HKLM\{#TesselPasswordKey}.');
  end;
end;
