; TesselMySqlStop.iss called directly: the setup's InitializeSetup runs each case, writes one line
; per case to the file named by FUNCTIONS_TEST_RESULTS, and ends the setup without installing.
;
; From the environment: FUNCTIONS_TEST_UTILITY, FUNCTIONS_TEST_CLIENT, FUNCTIONS_TEST_PASSWORD (for
; TesselStopServer), FUNCTIONS_TEST_PROBE (a program started after each stop, which records what it
; inherited to the file in FAKE_ADMIN_RECORD), FUNCTIONS_TEST_FOLDER (where the records go), and
; the ports FUNCTIONS_TEST_FREE_PORT (nothing there), FUNCTIONS_TEST_IPV4_PORT and
; FUNCTIONS_TEST_IPV6_PORT (a listener at 127.0.0.1 or at ::1 only).
;
; Lines written:
;   stop <case> result=1|0 variable=absent|present        (1: True; the variable afterwards)
;   wait <case> "<port>" <timeout> result=1|0 ms=<elapsed>

[Setup]
AppName=TesselMySqlStop.iss test
AppVersion=1
DefaultDirName={tmp}\unused
OutputBaseFilename=functions_test
Uninstallable=no
PrivilegesRequired=lowest
DisableWelcomePage=yes

[Code]
#include "TesselMySqlStop.iss"

function TestSetVariable(Name, Value: String): Integer;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';
function TestVariableSize(Name: String; NullBuffer: Cardinal; Size: Cardinal): Cardinal;
  external 'GetEnvironmentVariableW@kernel32.dll stdcall';
function TestCreateNamedPipe(Name: String; OpenMode, PipeMode, MaxInstances, OutSize, InSize,
  TimeoutMs: Cardinal; NullSecurity: Cardinal): Cardinal;
  external 'CreateNamedPipeW@kernel32.dll stdcall';
function TestCloseHandle(Handle: Cardinal): Integer;
  external 'CloseHandle@kernel32.dll stdcall';
function TestTickCount: Cardinal;
  external 'GetTickCount@kernel32.dll stdcall';

var
  Lines: TArrayOfString;

procedure Add(const Line: String);
begin
  SetArrayLength(Lines, GetArrayLength(Lines) + 1);
  Lines[GetArrayLength(Lines) - 1] := Line;
end;

function VariableState: String;
begin
  if (TestVariableSize('TESSEL_ADMIN_PASSWORD', 0, 0) = 0) and (DLLGetLastError = 203) then
    Result := 'absent'
  else
    Result := 'present';
end;

procedure StopCase(const Name, Utility: String);
var
  Stopped: Boolean;
  Code: Integer;
  Folder: String;
begin
  Folder := GetEnv('FUNCTIONS_TEST_FOLDER');
  TestSetVariable('FAKE_ADMIN_RECORD', Folder + '\' + Name + '-client.txt');
  Stopped := TesselStopServer(Utility, GetEnv('FUNCTIONS_TEST_CLIENT'), '3306',
                              GetEnv('FUNCTIONS_TEST_PASSWORD'));
  Add('stop ' + Name + ' result=' + IntToStr(Ord(Stopped)) + ' variable=' + VariableState);
  TestSetVariable('FAKE_ADMIN_RECORD', Folder + '\' + Name + '-later.txt');
  Exec(GetEnv('FUNCTIONS_TEST_PROBE'), '', '', SW_HIDE, ewWaitUntilTerminated, Code);
end;

procedure WaitCase(const Name, Port: String; TimeoutMs: Integer);
var
  Start: Cardinal;
  Gone: Boolean;
begin
  Start := TestTickCount;
  Gone := TesselWaitServerGone(Port, TimeoutMs);
  Add('wait ' + Name + ' "' + Port + '" ' + IntToStr(TimeoutMs) + ' result=' + IntToStr(Ord(Gone)) +
      ' ms=' + IntToStr(TestTickCount - Start));
end;

function InitializeSetup: Boolean;
var
  FreePort: String;
  Pipe: Cardinal;
begin
  // With the variable already set, as a caller's environment may have it.
  TestSetVariable('TESSEL_ADMIN_PASSWORD', 'inherited-value');
  StopCase('started', GetEnv('FUNCTIONS_TEST_UTILITY'));
  // The utility's own command line, as a program in its place records it.
  StopCase('recording-utility', ExtractFilePath(GetEnv('FUNCTIONS_TEST_UTILITY')) + 'recording-utility.exe');
  StopCase('missing', ExtractFilePath(GetEnv('FUNCTIONS_TEST_UTILITY')) + 'missing.exe');
  StopCase('exits-2', ExtractFilePath(GetEnv('FUNCTIONS_TEST_UTILITY')) + 'stack_protector_probe.exe');

  FreePort := GetEnv('FUNCTIONS_TEST_FREE_PORT');
  WaitCase('gone', FreePort, 5000);
  WaitCase('gone-no-wait', FreePort, 0);
  WaitCase('negative-timeout', FreePort, -1);
  WaitCase('ipv4', GetEnv('FUNCTIONS_TEST_IPV4_PORT'), 700);
  WaitCase('ipv6', GetEnv('FUNCTIONS_TEST_IPV6_PORT'), 700);
  WaitCase('ipv4-no-wait', GetEnv('FUNCTIONS_TEST_IPV4_PORT'), 0);
  // The instance's pipe, with the port itself free: still there.
  Pipe := TestCreateNamedPipe('\\.\pipe\TesselMySql' + FreePort, 3, 0, 1, 512, 512, 0, 0);
  if Pipe = $FFFFFFFF then
    Add('pipe not created')
  else
  begin
    WaitCase('pipe', FreePort, 700);
    TestCloseHandle(Pipe);
  end;
  WaitCase('bad-port', '', 5000);
  WaitCase('bad-port', '0', 5000);
  WaitCase('bad-port', '65536', 5000);
  WaitCase('bad-port', '99999', 5000);
  WaitCase('bad-port', '123456', 5000);
  WaitCase('bad-port', '0' + FreePort, 5000);
  WaitCase('bad-port', '01', 5000);
  WaitCase('bad-port', '+' + FreePort, 5000);
  WaitCase('bad-port', '-' + FreePort, 5000);
  WaitCase('bad-port', ' ' + FreePort, 5000);
  WaitCase('bad-port', FreePort + ' ', 5000);
  WaitCase('bad-port', FreePort + 'a', 5000);
  WaitCase('bad-port', 'abc', 5000);
  WaitCase('bad-port', '0x50', 5000);

  SaveStringsToUTF8File(GetEnv('FUNCTIONS_TEST_RESULTS'), Lines, False);
  Result := False;
end;
