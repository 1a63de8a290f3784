; TesselMySqlStop.iss called directly: the setup's InitializeSetup runs each case, writes one line
; per case to the file named by FUNCTIONS_TEST_RESULTS, and ends the setup without installing. With
; FUNCTIONS_TEST_MODE=unreadable it runs only the stop and the wait with FUNCTIONS_TEST_PID_FILE, a
; pid file whose state cannot be had.
;
; From the environment: FUNCTIONS_TEST_UTILITY, FUNCTIONS_TEST_CLIENT, FUNCTIONS_TEST_TCP_CLIENT (a
; client that connects over TCP), FUNCTIONS_TEST_PASSWORD (for TesselStopServer),
; FUNCTIONS_TEST_PROBE (a program started after each stop, which records what it inherited to the
; file in FAKE_ADMIN_RECORD), FUNCTIONS_TEST_FOLDER (where the records go; it holds server.pid, a
; pid file, and pid-folder, a folder), the ports FUNCTIONS_TEST_FREE_PORT (nothing there),
; FUNCTIONS_TEST_IPV4_PORT and FUNCTIONS_TEST_IPV6_PORT (a listener at 127.0.0.1 or at ::1 only),
; FUNCTIONS_TEST_RECORDING_PORT (a listener that records what connects), and
; FUNCTIONS_TEST_HUNG_CLIENT (the stand-in client under a name of its own, for the stop that gives up).
;
; Lines written:
;   stop <case> result=1|0 check=1|0 variable=absent|present ms=<elapsed>
;       (1: True; check: TesselCheckStop of the same arguments; the variable afterwards)
;   wait <case> "<port>" <timeout> result=1|0 ms=<elapsed>
;   take <case> "<returned>" variable=absent|present   (TesselTakeEnvironmentPassword)
; Before the wait case pid-removed it writes pid-removal.ready in the folder: the test then removes
; removed.pid a second later.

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
function TestRemoveVariable(Name: String; NullValue: Cardinal): Integer;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';
function TestVariableSize(Name: String; NullBuffer: Cardinal; Size: Cardinal): Cardinal;
  external 'GetEnvironmentVariableW@kernel32.dll stdcall';
function TestCreateNamedPipe(Name: String; OpenMode, PipeMode, MaxInstances, OutSize, InSize,
  TimeoutMs: Cardinal; NullSecurity: Cardinal): Cardinal;
  external 'CreateNamedPipeW@kernel32.dll stdcall';
function TestCreateFile(Name: String; Access, Share, NullSecurity, Disposition, Flags,
  NullTemplate: Cardinal): Cardinal;
  external 'CreateFileW@kernel32.dll stdcall';
function TestCloseHandle(Handle: Cardinal): Integer;
  external 'CloseHandle@kernel32.dll stdcall';
function TestTickCount: Cardinal;
  external 'GetTickCount@kernel32.dll stdcall';

var
  Lines: TArrayOfString;
  Folder: String;
  // How long the stand-in client of the next stop sleeps ('' for not at all).
  ClientSleepMs: String;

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

// One stop: what the utility (or a program in its place) and the client start record goes to
// <Name>-client.txt, what a program started afterwards inherited to <Name>-later.txt.
procedure StopWith(const Name, Utility, Client, Port, PidFile, Password: String; TimeoutMs: Integer);
var
  Stopped, Checked: Boolean;
  Code: Integer;
  Start: Cardinal;
begin
  Checked := TesselCheckStop(Utility, Client, Port, PidFile, Password);
  TestSetVariable('FAKE_ADMIN_RECORD', Folder + '\' + Name + '-client.txt');
  Start := TestTickCount;
  if ClientSleepMs <> '' then
    TestSetVariable('FAKE_ADMIN_SLEEP_MS', ClientSleepMs);
  Stopped := TesselStopServer(Utility, Client, Port, PidFile, Password, TimeoutMs);
  TestRemoveVariable('FAKE_ADMIN_SLEEP_MS', 0);
  Add('stop ' + Name + ' result=' + IntToStr(Ord(Stopped)) + ' check=' + IntToStr(Ord(Checked)) +
      ' variable=' + VariableState +
      ' ms=' + IntToStr(TestTickCount - Start));
  TestSetVariable('FAKE_ADMIN_RECORD', Folder + '\' + Name + '-later.txt');
  Exec(GetEnv('FUNCTIONS_TEST_PROBE'), '', '', SW_HIDE, ewWaitUntilTerminated, Code);
end;

procedure StopCase(const Name, Utility: String);
begin
  StopWith(Name, Utility, GetEnv('FUNCTIONS_TEST_CLIENT'), '3306', Folder + '\server.pid',
           GetEnv('FUNCTIONS_TEST_PASSWORD'), 20000);
end;

// A stop that must be refused at once, or (for the edges) go ahead: the utility's place is taken
// by the recording program, so that any start leaves <Name>-client.txt.
procedure RefusedCase(const Name, Port, PidFile, Password: String; TimeoutMs: Integer);
begin
  StopWith(Name, ExtractFilePath(GetEnv('FUNCTIONS_TEST_UTILITY')) + 'recording-utility.exe',
           GetEnv('FUNCTIONS_TEST_CLIENT'), Port, PidFile, Password, TimeoutMs);
end;

// The same with a client (and a utility) of the case's own.
procedure PathCase(const Name, Utility, Client: String);
begin
  if Utility = '' then
    StopWith(Name, ExtractFilePath(GetEnv('FUNCTIONS_TEST_UTILITY')) + 'recording-utility.exe', Client,
             '3306', Folder + '\server.pid', 'Secret-1', 20000)
  else
    StopWith(Name, Utility, Client, '3306', Folder + '\server.pid', 'Secret-1', 20000);
end;

procedure WaitCase(const Name, Port, PidFile: String; TimeoutMs: Integer);
var
  Start: Cardinal;
  Gone: Boolean;
begin
  Start := TestTickCount;
  Gone := TesselWaitServerGone(Port, PidFile, TimeoutMs);
  Add('wait ' + Name + ' "' + Port + '" ' + IntToStr(TimeoutMs) + ' result=' + IntToStr(Ord(Gone)) +
      ' ms=' + IntToStr(TestTickCount - Start));
end;

procedure TakeCase(const Name: String);
var
  Taken: String;
begin
  Taken := TesselTakeEnvironmentPassword;
  Add('take ' + Name + ' "' + Taken + '" variable=' + VariableState);
end;

function InitializeSetup: Boolean;
var
  FreePort, Absent, Present, Recording: String;
  Pipe, PipeClient: Cardinal;
begin
  Folder := GetEnv('FUNCTIONS_TEST_FOLDER');
  Recording := ExtractFilePath(GetEnv('FUNCTIONS_TEST_UTILITY')) + 'recording-utility.exe';
  if GetEnv('FUNCTIONS_TEST_MODE') = 'unreadable' then
  begin
    // Its folder cannot be read: whether it exists cannot be known, so the server may run.
    StopWith('unreadable-pid', Recording, GetEnv('FUNCTIONS_TEST_CLIENT'), '3306', GetEnv('FUNCTIONS_TEST_PID_FILE'),
             'pw', 20000);
    WaitCase('unreadable-pid', GetEnv('FUNCTIONS_TEST_FREE_PORT'), GetEnv('FUNCTIONS_TEST_PID_FILE'), 700);
    SaveStringsToUTF8File(GetEnv('FUNCTIONS_TEST_RESULTS'), Lines, False);
    Result := False;
    Exit;
  end;
  Absent := Folder + '\absent.pid';
  Present := Folder + '\server.pid';
  // With the variable already set, as a caller's environment may have it.
  TestSetVariable('TESSEL_ADMIN_PASSWORD', 'inherited-value');
  StopCase('started', GetEnv('FUNCTIONS_TEST_UTILITY'));
  // The utility's own command line, as a program in its place records it.
  StopCase('recording-utility', Recording);
  StopCase('missing', ExtractFilePath(GetEnv('FUNCTIONS_TEST_UTILITY')) + 'missing.exe');
  StopCase('exits-2', ExtractFilePath(GetEnv('FUNCTIONS_TEST_UTILITY')) + 'stack_protector_probe.exe');
  // A client that never ends (here: not for minutes): the utility waits for it, the stop not; the
  // test looks from outside whether either still runs once the setup has ended. The limit is one
  // that a loaded machine starts the utility and its client within.
  ClientSleepMs := '200000';
  StopWith('never-ending', GetEnv('FUNCTIONS_TEST_UTILITY'), GetEnv('FUNCTIONS_TEST_HUNG_CLIENT'), '3306', Present,
           GetEnv('FUNCTIONS_TEST_PASSWORD'), 15000);
  ClientSleepMs := '';
  // No pid file: no server runs. A real client over TCP would log in to whatever holds the port.
  StopWith('no-pid-file', GetEnv('FUNCTIONS_TEST_UTILITY'), GetEnv('FUNCTIONS_TEST_TCP_CLIENT'),
           GetEnv('FUNCTIONS_TEST_RECORDING_PORT'), Absent, GetEnv('FUNCTIONS_TEST_PASSWORD'), 20000);

  RefusedCase('refused-port-host', '3306" --host=evil', Present, 'pw', 20000);
  RefusedCase('refused-port-empty', '', Present, 'pw', 20000);
  RefusedCase('refused-port-zero', '0', Present, 'pw', 20000);
  RefusedCase('refused-port-65536', '65536', Present, 'pw', 20000);
  RefusedCase('refused-port-leading-zero', '03306', Present, 'pw', 20000);
  RefusedCase('refused-negative-timeout', '3306', Present, 'pw', -1);
  RefusedCase('refused-pid-file-empty', '3306', '', 'pw', 20000);
  RefusedCase('refused-pid-file-folder', '3306', Folder + '\pid-folder', 'pw', 20000);
  RefusedCase('refused-pid-file-wildcard', '3306', Folder + '\mysqld*.pid', 'pw', 20000);
  RefusedCase('refused-password-empty', '3306', Present, '', 20000);
  RefusedCase('refused-password-blank', '3306', Present, 'p w', 20000);
  RefusedCase('refused-password-quote', '3306', Present, 'p"w', 20000);
  RefusedCase('refused-password-tab', '3306', Present, 'p'#9'w', 20000);
  RefusedCase('refused-password-control', '3306', Present, 'p'#1'w', 20000);
  RefusedCase('refused-password-delete', '3306', Present, 'p'#127'w', 20000);
  RefusedCase('refused-password-64-bytes', '3306', Present, StringOfChar('a', 64), 20000);
  // A Cyrillic letter, which code page 1252 (the test's) does not have.
  RefusedCase('refused-password-outside-code-page', '3306', Present, 'p' + #$0416 + 'w', 20000);
  // The edges that go ahead: 63 bytes; 63 accented letters, one byte each in 1252; the top port.
  RefusedCase('accepted-password-63-bytes', '3306', Present, StringOfChar('a', 63), 20000);
  RefusedCase('accepted-password-accent', '3306', Present, StringOfChar(#$00E9, 63), 20000);
  RefusedCase('accepted-port-65535', '65535', Present, 'pw', 20000);
  // The paths as the utility takes them: a double quote would move the port that the client gets.
  PathCase('refused-client-quote', '', GetEnv('FUNCTIONS_TEST_CLIENT') + '" "3307');
  PathCase('refused-utility-quote', GetEnv('FUNCTIONS_TEST_UTILITY') + '" "' + GetEnv('FUNCTIONS_TEST_CLIENT') + '" 3307 "x', GetEnv('FUNCTIONS_TEST_CLIENT'));
  PathCase('refused-client-control', '', ExtractFilePath(GetEnv('FUNCTIONS_TEST_CLIENT')) + 'fake'#1'admin.exe');
  // The command the utility builds: 68 bytes, the client, the password (8) and the port twice (8).
  PathCase('accepted-client-255', GetEnv('FUNCTIONS_TEST_UTILITY'), GetEnv('FUNCTIONS_TEST_LONG_CLIENT'));
  PathCase('refused-client-256', '', RemoveBackslash(ExtractFilePath(GetEnv('FUNCTIONS_TEST_LONG_CLIENT'))) + 'd\fake_admin.exe');
  PathCase('refused-client-Exe', '', ChangeFileExt(GetEnv('FUNCTIONS_TEST_CLIENT'), '.Exe'));
  PathCase('accepted-client-EXE', '', ChangeFileExt(GetEnv('FUNCTIONS_TEST_CLIENT'), '.EXE'));
  PathCase('refused-client-no-exe', '', ChangeFileExt(GetEnv('FUNCTIONS_TEST_CLIENT'), ''));
  PathCase('refused-client-exe-folder', '', Folder + '\x.exe\fake_admin.exe');
  PathCase('refused-client-outside-code-page', '', Folder + '\'#$0416'\fake_admin.exe');
  // The pid file's name: absolute and shorter than 1023 characters.
  RefusedCase('refused-pid-relative', '3306', 'server.pid', 'pw', 20000);
  RefusedCase('refused-pid-drive-relative', '3306', Copy(Present, 1, 2) + 'server.pid', 'pw', 20000);
  RefusedCase('refused-pid-1023', '3306', Copy(Absent + StringOfChar('x', 1023), 1, 1023), 'pw', 20000);
  RefusedCase('accepted-pid-unc', '3306', '\\?\' + Present, 'pw', 20000);

  FreePort := GetEnv('FUNCTIONS_TEST_FREE_PORT');
  WaitCase('gone', FreePort, Absent, 5000);
  WaitCase('gone-no-wait', FreePort, Absent, 0);
  WaitCase('gone-top-port', '65535', Absent, 5000);
  WaitCase('negative-timeout', FreePort, Absent, -1);
  WaitCase('ipv4', GetEnv('FUNCTIONS_TEST_IPV4_PORT'), Absent, 700);
  WaitCase('ipv6', GetEnv('FUNCTIONS_TEST_IPV6_PORT'), Absent, 700);
  WaitCase('ipv4-no-wait', GetEnv('FUNCTIONS_TEST_IPV4_PORT'), Absent, 0);
  // The pid file with nothing answering: the server is still at the end of its shutdown, or was
  // killed. Still there, to the limit; a short limit is not overrun by a pause (of 250 ms).
  WaitCase('pid-present', FreePort, Present, 700);
  WaitCase('pid-present-short', FreePort, Present, 50);
  WaitCase('pid-empty', FreePort, '', 5000);
  WaitCase('pid-folder', FreePort, Folder + '\pid-folder', 5000);
  WaitCase('pid-bar', FreePort, Folder + '\my|sqld.pid', 5000);
  WaitCase('pid-relative', FreePort, 'absent.pid', 5000);
  WaitCase('pid-1023', FreePort, Copy(Absent + StringOfChar('x', 1023), 1, 1023), 5000);
  // "Path not found" is no pid file, as "file not found" is: a server that never ran left none.
  WaitCase('pid-missing-folder', FreePort, Folder + '\missing folder\absent.pid', 5000);
  // Removed while waiting: gone soon after.
  SaveStringToFile(Folder + '\pid-removal.ready', 'ready', False);
  WaitCase('pid-removed', FreePort, Folder + '\removed.pid', 10000);
  // The instance's pipe, with the port itself free: still there.
  Pipe := TestCreateNamedPipe('\\.\pipe\TesselMySql' + FreePort, 3, 0, 1, 512, 512, 0, 0);
  if Pipe = $FFFFFFFF then
    Add('pipe not created')
  else
  begin
    WaitCase('pipe', FreePort, Absent, 700);
    // Its only instance taken by a client: busy, and still there.
    PipeClient := TestCreateFile('\\.\pipe\TesselMySql' + FreePort, $C0000000, 0, 0, 3, 0, 0);
    if PipeClient = $FFFFFFFF then
      Add('pipe client not connected')
    else
    begin
      WaitCase('busy-pipe', FreePort, Absent, 700);
      TestCloseHandle(PipeClient);
    end;
    TestCloseHandle(Pipe);
  end;
  WaitCase('bad-port', '', Absent, 5000);
  WaitCase('bad-port', '0', Absent, 5000);
  WaitCase('bad-port', '65536', Absent, 5000);
  WaitCase('bad-port', '99999', Absent, 5000);
  WaitCase('bad-port', '123456', Absent, 5000);
  WaitCase('bad-port', '0' + FreePort, Absent, 5000);
  WaitCase('bad-port', '01', Absent, 5000);
  WaitCase('bad-port', '+' + FreePort, Absent, 5000);
  WaitCase('bad-port', '-' + FreePort, Absent, 5000);
  WaitCase('bad-port', ' ' + FreePort, Absent, 5000);
  WaitCase('bad-port', FreePort + ' ', Absent, 5000);
  WaitCase('bad-port', FreePort + 'a', Absent, 5000);
  WaitCase('bad-port', 'abc', Absent, 5000);
  WaitCase('bad-port', '0x50', Absent, 5000);

  TestSetVariable('TESSEL_ADMIN_PASSWORD', 'Taken-1');
  TakeCase('set');
  TakeCase('not-set');
  TestSetVariable('TESSEL_ADMIN_PASSWORD', '');
  TakeCase('empty');

  SaveStringsToUTF8File(GetEnv('FUNCTIONS_TEST_RESULTS'), Lines, False);
  Result := False;
end;
