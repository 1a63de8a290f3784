; An Inno Setup 6 installer for a product that runs its own MySQL server instance, with
; TesselMySqlStop.exe installed beside the product. Its uninstaller stops the server and waits until
; it has ended (its pid file gone, nothing answering) before it removes any file; while the server
; still runs, it removes nothing.
;
; Build it here, with TesselMySqlStop.exe in the folder above (as in the release zip):
;   ISCC.exe example.iss                          (writes Output\TesselExampleSetup.exe)
;   ISCC.exe /DTesselServerGoneTimeoutMs=60000 example.iss   (another wait limit, in milliseconds)
; Install:
;   TesselExampleSetup.exe [/VERYSILENT] [/PORT=<the instance's port>]
;     [/PIDFILE="<the server's pid file>"] [/DIR="<install folder>"]
; Uninstall, started with the password of the tesadm account in TESSEL_ADMIN_PASSWORD, as the
; product starts TesselMySqlStop.exe itself:
;   "<install folder>\unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES
; It waits: it returns once the product's files are gone (the uninstaller's own copy in a temporary
; folder then removes unins000.exe a moment later), with 0; or, when it refused and removed nothing
; (no password, no port or pid file in product.ini, the user answered No, the utility did not end
; in time, or the server still runs), with 1.

; How long the uninstaller waits for TesselMySqlStop.exe, and then for the server to end, in
; milliseconds. A server with much to write at shutdown (large buffer pools) may need longer.
#ifndef TesselServerGoneTimeoutMs
  #define TesselServerGoneTimeoutMs 30000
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
Source: "..\TesselMySqlStop.exe"; DestDir: "{app}"

[INI]
; The instance's port and its pid file, kept for the uninstaller. The product sets its server's
; pid-file option to this same path: the server deletes that file as the last step of its shutdown,
; and the uninstaller removes nothing while it exists.
Filename: "{app}\product.ini"; Section: "Server"; Key: "Port"; String: "{param:PORT|3306}"; Flags: uninsdeletesection
Filename: "{app}\product.ini"; Section: "Server"; Key: "PidFile"; String: "{param:PIDFILE|{app}\MySQL\data\mysqld.pid}"; Flags: uninsdeletesection

[UninstallDelete]
Type: files; Name: "{app}\product.ini"

[Code]
#include "TesselMySqlStop.iss"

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
  // Taken from the environment by InitializeUninstall, used once the uninstall is confirmed.
  ExamplePassword, ExamplePort, ExamplePidFile: String;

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

// The last word before files are written, whichever way the folder was chosen.
function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Result := '';
  if not ExampleRoundTripsAnsi(ExpandConstant('{app}')) then
  begin
    Result := ExampleFolderMessage(ExpandConstant('{app}'));
    Log(Result);
  end;
end;

procedure ExampleRefuse(const Text: String);
begin
  Log(Text);
  SuppressibleMsgBox(Text, mbCriticalError, MB_OK, IDOK);
end;

// Stops the server and waits until it has ended; Abort (nothing removed, exit status 1) when it
// has not.
procedure ExampleStopServer;
var
  Stopped, Gone: Boolean;
  Start, Elapsed: Cardinal;
begin
  Start := ExampleTickCount;
  Stopped := TesselStopServer(ExpandConstant('{app}\TesselMySqlStop.exe'),
                              ExpandConstant('{app}\MySQL\bin\mysqladmin.exe'), ExamplePort, ExamplePidFile,
                              ExamplePassword, {#TesselServerGoneTimeoutMs});
  Elapsed := ExampleTickCount - Start;
  ExamplePassword := '';
  if not Stopped then
  begin
    // False after the whole limit: the utility had not ended (its client may be waiting for a
    // server that does not answer). It is left running, and the server may still be in use.
    // (GetTickCount moves in steps of up to 16 ms.)
    if Elapsed + 50 >= {#TesselServerGoneTimeoutMs} then
    begin
      ExampleRefuse('TesselMySqlStop.exe did not end within {#TesselServerGoneTimeoutMs} ms; it is left running, ' +
                    'the server may still run, and nothing is uninstalled.');
      Abort;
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
  Log('The server on port ' + ExamplePort + ' still answers: nothing is uninstalled.');
  if FileExists(ExamplePidFile) then
    // A server that was killed or crashed leaves its pid file: its files may hold what a restart
    // would recover, so they are not removed while the file is there.
    ExampleRefuse('The product''s server still runs, or has ended without removing its pid file "' + ExamplePidFile +
                  '" (a wrong password?), and nothing is uninstalled. Once the server no longer runs, that file ' +
                  'may be removed, and the uninstall run again.')
  else
    ExampleRefuse('The product''s server on port ' + ExamplePort + ' is still running (a wrong password?), ' +
                  'and nothing is uninstalled.');
  Abort;
end;

// Runs before Inno's "Are you sure?" question, so it stops nothing: a user who answers No keeps a
// running server. It only refuses an uninstall that could never stop the server, which is sound
// this early: nothing has been started or changed, and the user is spared a question whose Yes could
// only end with nothing removed. Returning False ends it with nothing removed and exit status 1.
function InitializeUninstall: Boolean;
begin
  Result := False;
  // Taken out of the environment at once: nothing else the uninstaller starts may inherit it.
  // TesselStopServer puts it back for the utility alone.
  ExamplePassword := GetEnv('TESSEL_ADMIN_PASSWORD');
  ExampleRemoveVariable('TESSEL_ADMIN_PASSWORD', 0);
  if ExamplePassword = '' then
  begin
    // Without it the server cannot be stopped, and its files must not go while it runs. (An
    // uninstaller that Windows elevates gets a new environment: the caller must be elevated already.)
    ExampleRefuse('TESSEL_ADMIN_PASSWORD is not set or empty: the server cannot be stopped, and nothing is uninstalled.');
    Exit;
  end;

  // No defaults: a guessed port could be another instance's, or none, and would read as gone; a
  // guessed pid file would never exist, and a running server would read as ended.
  ExamplePort := GetIniString('Server', 'Port', '', ExpandConstant('{app}\product.ini'));
  ExamplePidFile := GetIniString('Server', 'PidFile', '', ExpandConstant('{app}\product.ini'));
  if ExamplePort = '' then
    ExampleRefuse('The product''s settings (product.ini) give no port for its server, so it cannot be stopped, ' +
                  'and nothing is uninstalled.')
  else if ExamplePidFile = '' then
    ExampleRefuse('The product''s settings (product.ini) give no pid file for its server, so its end cannot be ' +
                  'seen, and nothing is uninstalled.')
  else
    Result := True;
end;

// usUninstall comes after the user has answered Yes to "Are you sure?" (at once when silent), and
// before any file is removed: the server is stopped only for an uninstall that goes ahead. Abort
// there ends the uninstaller with nothing removed and exit status 1.
procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
begin
  if CurUninstallStep = usUninstall then
    ExampleStopServer;
end;
