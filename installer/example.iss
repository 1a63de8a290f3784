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
;   kept with TesselSavePassword under HKLM\Software\Tessel Example Product. Before anything is
;   written, TesselCheckStop answers whether the uninstall could stop the server with this folder,
;   port, pid file and password; a refusal, or a failed save, ends the setup with nothing written
;   (exit status 7; a silent setup without /SUPPRESSMSGBOXES logs it, shows no box, and ends with
;   3). An install that fails later (exit status 5, rolled back) forgets the password that it kept.
; Update: the same setup run over the installation (its own folder, the one its Settings entry
; names, with its product.ini) stops that installation's server with its port and pid file, and with
; TESSEL_ADMIN_PASSWORD when set, else the kept password, and waits until it has ended, from
; PrepareToInstall, before anything is replaced. When it cannot (no password, the server still
; runs, ...) it replaces nothing, and ends with exit status 7 (3 as above). A setup into any other
; folder while the product is installed is refused the same way, whatever that folder holds.
; Uninstall: from Settings (Inno Setup registers the uninstaller there), or
;   "<install folder>\unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES
; with TESSEL_ADMIN_PASSWORD when set, else the kept password. A silent uninstall (/SILENT or
; /VERYSILENT) shows no message box: it logs its refusal. It waits: it returns once the product's
; files are gone, with 0; its own copy in a temporary folder then removes unins000.exe and forgets
; the kept password, seconds later (its log, with /LOG, then ends with "Log closed"). When it
; refused and removed nothing (no password, no port or pid file in product.ini, the user answered
; No, the utility did not end in time, or the server still runs), it returns 1, the kept password
; left as it was.

; How long the uninstaller waits for TesselMySqlStop.exe and the server's end together, in
; milliseconds, counted from the stop's start (the last check of the wait may add up to about 6 s).
; A server with much to write at shutdown (large buffer pools) may need longer.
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

function ExampleTickCount: Cardinal;
  external 'GetTickCount@kernel32.dll stdcall';

var
  // The tesadm password: taken from the environment at the start (InitializeSetup,
  // InitializeUninstall), else the kept one; the port and pid file of the installation's server.
  ExamplePassword, ExamplePort, ExamplePidFile: String;
  // The setup runs over the installation, in its own folder.
  ExampleUpdating: Boolean;
  // A new install kept its password (PrepareToInstall), and got to its end (ssPostInstall).
  ExampleKeptNew, ExampleInstalled: Boolean;
  // The refusal of a silent setup without /SUPPRESSMSGBOXES, for ssInstall: Inno Setup would show
  // PrepareToInstall's message in a box.
  ExampleSilentRefusal: String;

// The uninstaller's refusal: in its log, and in a box unless the uninstall is silent (/SILENT
// leaves SuppressibleMsgBox's boxes on, and a box would hold a quiet uninstall until clicked).
procedure ExampleRefuse(const Text: String);
begin
  Log(Text);
  if not UninstallSilent then
    SuppressibleMsgBox(Text, mbCriticalError, MB_OK, IDOK);
end;

// Takes the password out of the environment at once: nothing else that the setup or uninstaller
// starts may inherit it. TesselStopServer puts it back for the utility alone.
procedure ExampleTakeGivenPassword;
begin
  ExamplePassword := TesselTakeEnvironmentPassword;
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
  Remaining: Integer;
begin
  Result := '';
  Start := ExampleTickCount;
  Stopped := TesselStopServer(ExpandConstant('{app}\TesselMySqlStop.exe'),
                              ExpandConstant('{app}\MySQL\bin\mysqladmin.exe'), ExamplePort, ExamplePidFile,
                              ExamplePassword, {#TesselServerGoneTimeoutMs});
  Elapsed := ExampleTickCount - Start;
  if not Stopped then
  begin
    // False after the whole limit: the utility had not ended (its client may have been waiting for
    // a server that does not answer). Both were ended; the server may still be in use.
    // (GetTickCount moves in steps of up to 16 ms.)
    if Elapsed + 50 >= {#TesselServerGoneTimeoutMs} then
    begin
      Result := 'TesselMySqlStop.exe did not end within {#TesselServerGoneTimeoutMs} ms; it and the admin client ' +
                'were ended, the server may still run, and ' + NothingDone + '.';
      Exit;
    end;
    Log('TesselMySqlStop.exe could not be started or failed.');
  end;

  // The utility's own status cannot tell a stopped server from a refused login: the server's end
  // can, within what is left of the limit. When the utility did not run, one check is enough.
  Remaining := {#TesselServerGoneTimeoutMs} - Integer(Elapsed);
  if Remaining < 0 then
    Remaining := 0;
  if Stopped then
    Gone := TesselWaitServerGone(ExamplePort, ExamplePidFile, Remaining)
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
  // A silent setup refused in PrepareToInstall ends here, before the first file, without a box.
  if (CurStep = ssInstall) and (ExampleSilentRefusal <> '') then
    Abort;
  if CurStep = ssPostInstall then
  begin
    // The product's files are in place. A product with a server of its own sets it up here: on a new
    // install it creates the tesadm account with ExamplePassword (CREATE USER 'tesadm'@'localhost'
    // IDENTIFIED BY ...; GRANT SHUTDOWN ON *.* TO ...); on an update it starts its server again.
    // This example has no server of its own.
    ExamplePassword := '';
    ExampleInstalled := True;
  end;
end;

// A new install that failed after it kept its password (a file that could not be written: Inno
// Setup has rolled it back, and made no entry in Settings) forgets it: nothing would ever forget it
// otherwise. An update's password stays: the installation is still there, and it is the right one.
procedure DeinitializeSetup;
begin
  if ExampleKeptNew and not ExampleInstalled then
    if TesselForgetPassword('{#TesselPasswordKey}') then
      Log('The install did not complete: the password that it kept is forgotten.')
    else
      Log('The install did not complete, and the password that it kept could not be removed from ' +
          'HKLM\{#TesselPasswordKey}.');
end;

// A new install: the password given, else a new one, which the product gives to its tesadm
// account (CurStepChanged, ssPostInstall).
function ExampleNewInstallMessage: String;
begin
  Result := '';
  if ExamplePassword = '' then
  begin
    ExamplePassword := TesselNewPassword;
    if ExamplePassword = '' then
      Result := 'No password could be made for the product''s server, and nothing is installed.';
  end;
end;

// Whether the uninstall could stop the server with the files where they will be, the port, the pid
// file and the password: '' when it could, else why nothing is installed. TesselCheckStop's line in
// the log names what it refused.
function ExampleCheckMessage: String;
begin
  Result := '';
  if not TesselCheckStop(ExpandConstant('{app}\TesselMySqlStop.exe'), ExpandConstant('{app}\MySQL\bin\mysqladmin.exe'),
                         ExampleServerSetting('Port'), ExampleServerSetting('PidFile'), ExamplePassword) then
    Result := 'The product''s server could never be stopped by its uninstall with this install folder, port, ' +
              'pid file or password (TesselMySqlStop.exe would refuse them; the setup''s log says which), so ' +
              'nothing is installed. The folder''s path must have only characters of the ANSI code page and ' +
              'leave the admin client''s command within 255 bytes; the port is a number from 1 to 65535; the ' +
              'pid file is an absolute path.';
end;

// True when the setup was started with /SUPPRESSMSGBOXES.
function ExampleBoxesSuppressed: Boolean;
var
  Index: Integer;
begin
  Result := False;
  for Index := 1 to ParamCount do
    if CompareText(ParamStr(Index), '/SUPPRESSMSGBOXES') = 0 then
      Result := True;
end;

// The last word before files are written, whichever way the folder was chosen. A message returned
// here ends the setup with nothing installed or replaced (exit status 7). A silent setup without
// /SUPPRESSMSGBOXES only logs it, and ends at ssInstall, before the first file (exit status 3).
function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  // Only the installation's own folder is an update. A setup run into another folder while the
  // product is installed would stop that folder's server (whatever client it holds) with the
  // installation's kept password, or take the password from it: refused, whatever the folder holds.
  // (An installation whose folder was deleted by hand, its entry left, is no longer there.)
  ExampleUpdating := False;
  // A folder that cannot be reached now (its drive or share not connected) may hold it too.
  if (WizardForm.PrevAppDir <> '') and (CompareText(WizardForm.PrevAppDir, ExpandConstant('{app}')) <> 0) and
     (FileExists(AddBackslash(WizardForm.PrevAppDir) + 'product.ini') or
      not DirExists(ExtractFileDir(RemoveBackslash(WizardForm.PrevAppDir)))) then
    Result := 'The product is installed in "' + WizardForm.PrevAppDir + '": update it there, or uninstall it ' +
              'first. Nothing is installed.'
  // A product.ini here with no installation registered: whose server it names, and whose kept
  // password would stop it, cannot be known; replacing its files could cut a running server's.
  else if (WizardForm.PrevAppDir = '') and FileExists(ExpandConstant('{app}\product.ini')) then
    Result := 'The folder "' + ExpandConstant('{app}') + '" holds a product.ini, but no installation of the product ' +
              'is registered: remove the folder''s files or choose another folder. Nothing is installed.'
  else
  begin
    ExampleUpdating := (WizardForm.PrevAppDir <> '') and FileExists(ExpandConstant('{app}\product.ini'));
    if ExampleUpdating then
      Result := ExampleUpdateMessage
    else
      Result := ExampleNewInstallMessage;
  end;
  if Result = '' then
    Result := ExampleCheckMessage;
  // An installation whose folder was deleted by hand is gone: its kept password, which Save would
  // not replace for another folder, goes with it, so that the product can be installed again.
  if (Result = '') and not ExampleUpdating and (WizardForm.PrevAppDir <> '') and
     not FileExists(AddBackslash(WizardForm.PrevAppDir) + 'product.ini') then
    TesselForgetPassword('{#TesselPasswordKey}');
  if (Result = '') and not TesselSavePassword('{#TesselPasswordKey}', ExamplePassword, ExpandConstant('{app}')) then
    Result := 'The password of the product''s server could not be kept in HKLM\{#TesselPasswordKey} (or it is ' +
              'one that TesselMySqlStop.exe refuses), and nothing is installed.';
  ExampleKeptNew := (Result = '') and not ExampleUpdating;
  if Result <> '' then
  begin
    ExamplePassword := '';
    Log(Result);
    if WizardSilent and not ExampleBoxesSuppressed then
    begin
      ExampleSilentRefusal := Result;
      Result := '';
    end;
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
