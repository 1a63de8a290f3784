; An Inno Setup 6 installer for a product that runs its own MySQL server instance, with
; TesselMySqlStop.exe installed beside the product. Its uninstaller stops the server and waits until
; it is gone before it removes any file; while the server still answers, it removes nothing.
;
; Build it here, with TesselMySqlStop.exe in the folder above (as in the release zip):
;   ISCC.exe example.iss                          (writes Output\TesselExampleSetup.exe)
;   ISCC.exe /DTesselServerGoneTimeoutMs=60000 example.iss   (another wait limit, in milliseconds)
; Install:
;   TesselExampleSetup.exe [/VERYSILENT] [/PORT=<the instance's port>] [/DIR="<install folder>"]
; Uninstall, started with the password of the tesadm account in TESSEL_ADMIN_PASSWORD, as the
; product starts TesselMySqlStop.exe itself:
;   "<install folder>\unins000.exe" /VERYSILENT /SUPPRESSMSGBOXES
; It waits: it returns once the product's files are gone (the uninstaller's own copy in a temporary
; folder then removes unins000.exe a moment later), with 0; or, when it refused (no password, or the
; server still answers) and removed nothing, with a status other than 0.

; How long the uninstaller waits for the server to go after the stop, in milliseconds. A server
; with much to write at shutdown (large buffer pools) may need longer.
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
; The instance's port, kept for the uninstaller.
Filename: "{app}\product.ini"; Section: "Server"; Key: "Port"; String: "{param:PORT|3306}"; Flags: uninsdeletesection

[UninstallDelete]
Type: files; Name: "{app}\product.ini"

[Code]
#include "TesselMySqlStop.iss"

function ExampleRemoveVariable(Name: String; NullValue: Cardinal): Integer;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';

// Runs before the uninstaller removes anything: returning False ends it with nothing removed and a
// non-zero exit status.
function InitializeUninstall: Boolean;
var
  Password, Port: String;
  Stopped: Boolean;
begin
  Result := False;
  // Taken out of the environment at once: nothing else the uninstaller starts may inherit it.
  // TesselStopServer puts it back for the utility alone.
  Password := GetEnv('TESSEL_ADMIN_PASSWORD');
  ExampleRemoveVariable('TESSEL_ADMIN_PASSWORD', 0);
  if Password = '' then
  begin
    // Without it the server cannot be stopped, and its files must not go while it runs. (An
    // uninstaller that Windows elevates gets a new environment: the caller must be elevated already.)
    Log('TESSEL_ADMIN_PASSWORD is not set or empty: the server cannot be stopped; nothing is uninstalled.');
    SuppressibleMsgBox('TESSEL_ADMIN_PASSWORD is not set or empty: the server cannot be stopped, and nothing is uninstalled.',
                       mbCriticalError, MB_OK, IDOK);
    Exit;
  end;

  // No default: a guessed port could be another instance's, or none, and would read as gone.
  Port := GetIniString('Server', 'Port', '', ExpandConstant('{app}\product.ini'));
  if Port = '' then
  begin
    Log('product.ini gives no port for the server, so it cannot be stopped: nothing is uninstalled.');
    SuppressibleMsgBox('The product''s settings (product.ini) give no port for its server, so it cannot be stopped, ' +
                       'and nothing is uninstalled.', mbCriticalError, MB_OK, IDOK);
    Exit;
  end;
  Stopped := TesselStopServer(ExpandConstant('{app}\TesselMySqlStop.exe'),
                              ExpandConstant('{app}\MySQL\bin\mysqladmin.exe'), Port, Password);
  Password := '';
  if not Stopped then
    Log('TesselMySqlStop.exe could not be started or failed.');

  // The utility's own status cannot tell a stopped server from a refused login: the server's going
  // can. When the utility did not run, one check is enough.
  if Stopped then
    Result := TesselWaitServerGone(Port, {#TesselServerGoneTimeoutMs})
  else
    Result := TesselWaitServerGone(Port, 0);
  if Result then
    Log('The server on port ' + Port + ' is gone.')
  else
  begin
    Log('The server on port ' + Port + ' still answers: nothing is uninstalled.');
    SuppressibleMsgBox('The product''s server on port ' + Port + ' is still running (a wrong password?), ' +
                       'and nothing is uninstalled.', mbCriticalError, MB_OK, IDOK);
  end;
end;
