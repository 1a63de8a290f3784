// TesselMySqlStop.iss: stops the product's MySQL server from an Inno Setup 6 setup or uninstaller
// with TesselMySqlStop.exe, and waits until the server has ended. Include it in the [Code] section:
//
//   [Code]
//   #include "TesselMySqlStop.iss"
//
// function TesselCheckStop(const Utility, Client, Port, PidFile, Password: String): Boolean;
//   True when TesselStopServer and TesselWaitServerGone would take these arguments; False, with a
//   line in the setup's log naming the argument (never the password), when either would refuse one
//   at once. Starts nothing, needs no server; no file need exist. Call it at install, with the paths
//   where the files will be, before anything is written.
//
// function TesselStopServer(const Utility, Client, Port, PidFile, Password: String;
//   TimeoutMs: Integer): Boolean;
//   False at once, starting nothing, when TesselCheckStop refuses the arguments or TimeoutMs is
//   negative; True at once when PidFile does not exist. Otherwise runs "<Utility>" "<Client>" <Port>
//   hidden, in a job object, with Password in TESSEL_ADMIN_PASSWORD for it alone; True when it ended
//   with 0 within TimeoutMs (only the wait tells whether the server stopped), else False; at the
//   limit it ends the utility and its client. Starts nothing when the job cannot be made or given
//   the utility.
//
// function TesselWaitServerGone(const Port, PidFile: String; TimeoutMs: Integer): Boolean;
//   True once PidFile does not exist and nothing answers on Port (its pipe, 127.0.0.1, ::1); False
//   after TimeoutMs, or at once for a negative TimeoutMs or a Port or PidFile that TesselCheckStop
//   refuses.
//
// function TesselTakeEnvironmentPassword: String;
//   TESSEL_ADMIN_PASSWORD of this process ('' when not set), removed from its environment.
//
// The rules behind each of these: installer/README.md, "The stop", "The wait", "The check at
// install", "Inno Setup" and "Before you ship".
//
// Everything else here is private to these functions (prefix TesselPrivate).

#ifndef TESSEL_MYSQL_STOP_ISS
#define TESSEL_MYSQL_STOP_ISS

const
  TesselPrivatePasswordVariable = 'TESSEL_ADMIN_PASSWORD';
  TesselPrivateCheckIntervalMs = 250;
  TesselPrivateErrorFileNotFound = 2;
  TesselPrivateErrorPathNotFound = 3;
  TesselPrivateInvalidAttributes = $FFFFFFFF;
  TesselPrivateErrorInvalidName = 123;       // ERROR_INVALID_NAME
  TesselPrivateErrorBadPathName = 161;       // ERROR_BAD_PATHNAME
  TesselPrivateDirectoryAttribute = $10;
  TesselPrivateAfInet = 2;
  TesselPrivateAfInet6 = 23;
  TesselPrivateSockStream = 1;
  TesselPrivateIpProtoTcp = 6;
  TesselPrivateInvalidSocket = $FFFFFFFF;
  TesselPrivateFionbio = $8004667E;
  TesselPrivateWsaEWouldBlock = 10035;
  TesselPrivateWsaEAfNoSupport = 10047;
  // How long one connection attempt may take, in seconds. On loopback a listening server accepts at
  // once; a closed port is refused, which Windows may take a second or more to report.
  TesselPrivateConnectWaitS = 3;
  TesselPrivateStartfUseShowWindow = 1;
  TesselPrivateCreateDefaultErrorMode = $04000000;
  TesselPrivateWaitObject0 = 0;
  TesselPrivateNoBestFit = $0400;            // WC_NO_BEST_FIT_CHARS
  TesselPrivateErrInvalidChars = $0080;      // WC_ERR_INVALID_CHARS
  TesselPrivateUtf8 = 65001;
  TesselPrivateCreateSuspended = $00000004;
  TesselPrivateJobExtendedLimits = 9;        // JobObjectExtendedLimitInformation
  TesselPrivateKillOnJobClose = $00002000;   // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
  TesselPrivateResumeFailed = $FFFFFFFF;

type
  // sockaddr_in and sockaddr_in6 as bytes, so that no field alignment can move them.
  TTesselPrivateSockAddrIn = record
    Bytes: array[0..15] of Byte;
  end;
  TTesselPrivateSockAddrIn6 = record
    Bytes: array[0..27] of Byte;
  end;
  TTesselPrivateWsaData = record
    Bytes: array[0..511] of Byte;
  end;
  // An fd_set holding one socket.
  TTesselPrivateFdSet = record
    Count: Cardinal;
    Socket: Cardinal;
  end;
  TTesselPrivateTimeVal = record
    Seconds: Integer;
    Microseconds: Integer;
  end;
  // STARTUPINFOW of a 32-bit process (the setup is one) as 17 DWORDs: 0 cb, 11 dwFlags, 12
  // wShowWindow (its low word).
  TTesselPrivateStartupInfo = record
    Words: array[0..16] of Cardinal;
  end;
  // PROCESS_INFORMATION: hProcess, hThread, dwProcessId, dwThreadId.
  TTesselPrivateProcessInfo = record
    Words: array[0..3] of Cardinal;
  end;
  // JOBOBJECT_EXTENDED_LIMIT_INFORMATION of a 32-bit process (112 bytes) as 28 DWORDs: 4 LimitFlags.
  TTesselPrivateJobLimits = record
    Words: array[0..27] of Cardinal;
  end;
  // A path's ANSI form.
  TTesselPrivateText = record
    Bytes: array[0..1023] of Byte;
  end;
  // A password's ANSI form, and random bytes.
  TTesselPrivateBytes = record
    Bytes: array[0..63] of Byte;
  end;

function TesselPrivateSetVariable(Name, Value: String): Integer;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';
// The same with a null value, which removes the variable.
function TesselPrivateRemoveVariable(Name: String; NullValue: Cardinal): Integer;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';
function TesselPrivateWaitNamedPipe(Name: String; TimeoutMs: Cardinal): Integer;
  external 'WaitNamedPipeW@kernel32.dll stdcall';
function TesselPrivateTickCount: Cardinal;
  external 'GetTickCount@kernel32.dll stdcall';
function TesselPrivateFileAttributes(Name: String): Cardinal;
  external 'GetFileAttributesW@kernel32.dll stdcall';
function TesselPrivateAnsiCodePage: Cardinal;
  external 'GetACP@kernel32.dll stdcall';
// The password's ANSI form, and whether a character had none.
function TesselPrivateToAnsi(CodePage, Flags: Cardinal; Wide: String; Units: Integer;
  var Ansi: TTesselPrivateBytes; Size: Integer; NullDefault: Cardinal; var UsedDefault: Integer): Integer;
  external 'WideCharToMultiByte@kernel32.dll stdcall';
// The same without the default-character report, which UTF-8 does not take.
function TesselPrivateToUtf8(CodePage, Flags: Cardinal; Wide: String; Units: Integer;
  var Ansi: TTesselPrivateBytes; Size: Integer; NullDefault, NullUsedDefault: Cardinal): Integer;
  external 'WideCharToMultiByte@kernel32.dll stdcall';
// The same for a path.
function TesselPrivateTextToAnsi(CodePage, Flags: Cardinal; Wide: String; Units: Integer;
  var Ansi: TTesselPrivateText; Size: Integer; NullDefault: Cardinal; var UsedDefault: Integer): Integer;
  external 'WideCharToMultiByte@kernel32.dll stdcall';
function TesselPrivateTextToUtf8(CodePage, Flags: Cardinal; Wide: String; Units: Integer;
  var Ansi: TTesselPrivateText; Size: Integer; NullDefault, NullUsedDefault: Cardinal): Integer;
  external 'WideCharToMultiByte@kernel32.dll stdcall';
function TesselPrivateCreateProcess(NullApplication: Cardinal; CommandLine: String;
  NullProcessAttributes, NullThreadAttributes: Cardinal; InheritHandles: Integer;
  CreationFlags: Cardinal; NullEnvironment, NullDirectory: Cardinal;
  var StartupInfo: TTesselPrivateStartupInfo; var ProcessInfo: TTesselPrivateProcessInfo): Integer;
  external 'CreateProcessW@kernel32.dll stdcall';
function TesselPrivateWaitForObject(Handle: Cardinal; TimeoutMs: Cardinal): Cardinal;
  external 'WaitForSingleObject@kernel32.dll stdcall';
function TesselPrivateExitCodeProcess(Process: Cardinal; var ExitCode: Cardinal): Integer;
  external 'GetExitCodeProcess@kernel32.dll stdcall';
function TesselPrivateCloseHandle(Handle: Cardinal): Integer;
  external 'CloseHandle@kernel32.dll stdcall';
function TesselPrivateCreateJob(NullAttributes: Cardinal; NullName: Cardinal): Cardinal;
  external 'CreateJobObjectW@kernel32.dll stdcall';
function TesselPrivateSetJobLimits(Job: Cardinal; InfoClass: Integer; var Limits: TTesselPrivateJobLimits;
  Size: Cardinal): Integer;
  external 'SetInformationJobObject@kernel32.dll stdcall';
function TesselPrivateAssignToJob(Job, Process: Cardinal): Integer;
  external 'AssignProcessToJobObject@kernel32.dll stdcall';
function TesselPrivateTerminateJob(Job, ExitCode: Cardinal): Integer;
  external 'TerminateJobObject@kernel32.dll stdcall';
function TesselPrivateTerminateProcess(Process, ExitCode: Cardinal): Integer;
  external 'TerminateProcess@kernel32.dll stdcall';
function TesselPrivateResumeThread(Thread: Cardinal): Cardinal;
  external 'ResumeThread@kernel32.dll stdcall';
function TesselPrivateWsaStartup(Version: Word; var Data: TTesselPrivateWsaData): Integer;
  external 'WSAStartup@ws2_32.dll stdcall';
function TesselPrivateWsaCleanup: Integer;
  external 'WSACleanup@ws2_32.dll stdcall';
function TesselPrivateSocket(Family, SocketType, Protocol: Integer): Cardinal;
  external 'socket@ws2_32.dll stdcall';
function TesselPrivateIoctlSocket(Socket: Cardinal; Command: Cardinal; var Argument: Cardinal): Integer;
  external 'ioctlsocket@ws2_32.dll stdcall';
function TesselPrivateConnect4(Socket: Cardinal; var Address: TTesselPrivateSockAddrIn; Length: Integer): Integer;
  external 'connect@ws2_32.dll stdcall';
function TesselPrivateConnect6(Socket: Cardinal; var Address: TTesselPrivateSockAddrIn6; Length: Integer): Integer;
  external 'connect@ws2_32.dll stdcall';
function TesselPrivateSelect(Ignored: Integer; NullReadSet: Cardinal; var WriteSet: TTesselPrivateFdSet;
  var ExceptSet: TTesselPrivateFdSet; var Timeout: TTesselPrivateTimeVal): Integer;
  external 'select@ws2_32.dll stdcall';
function TesselPrivateCloseSocket(Socket: Cardinal): Integer;
  external 'closesocket@ws2_32.dll stdcall';

// A port as the utility and the server name it: 1 to 65535, digits only, no leading zero.
function TesselPrivatePortNumber(const Port: String): Integer;
var
  Index: Integer;
begin
  Result := 0;
  if (Length(Port) < 1) or (Length(Port) > 5) or (Port[1] = '0') then
    Exit;
  for Index := 1 to Length(Port) do
    if (Port[Index] < '0') or (Port[Index] > '9') then
      Exit;
  Result := StrToInt(Port);
  if Result > 65535 then
    Result := 0;
end;

// A pid file that can be one: absolute (a drive letter, a colon and a backslash, or \\ for a UNC
// path), shorter than 1023 characters (as the NSIS header, where longer names arrive cut), and not
// a folder. A folder is never deleted by a server, so it would read as a server that runs for ever.
function TesselPrivateUsablePidFile(const PidFile: String): Boolean;
var
  Attributes, Error: Cardinal;
begin
  Result := (Length(PidFile) >= 3) and (Length(PidFile) < 1023) and
            ((Copy(PidFile, 1, 2) = '\\') or
             ((((PidFile[1] >= 'A') and (PidFile[1] <= 'Z')) or ((PidFile[1] >= 'a') and (PidFile[1] <= 'z'))) and
              (PidFile[2] = ':') and (PidFile[3] = '\')));
  if not Result then
    Exit;
  Attributes := TesselPrivateFileAttributes(PidFile);
  if Attributes = TesselPrivateInvalidAttributes then
  begin
    // A name that no file can have (a wildcard, a control character, ...) would read as present
    // for ever: refused as a folder is.
    Error := DLLGetLastError;
    Result := (Error <> TesselPrivateErrorInvalidName) and (Error <> TesselPrivateErrorBadPathName);
  end else
    Result := (Attributes and TesselPrivateDirectoryAttribute) = 0;
end;

// True while the pid file exists, and when that cannot be known (any error but "not found").
function TesselPrivatePidFilePresent(const PidFile: String): Boolean;
var
  Error: Cardinal;
begin
  Result := TesselPrivateFileAttributes(PidFile) <> TesselPrivateInvalidAttributes;
  if Result then
    Exit;
  Error := DLLGetLastError;
  Result := (Error <> TesselPrivateErrorFileNotFound) and (Error <> TesselPrivateErrorPathNotFound);
end;

procedure TesselPrivateWipeBytes(var Buffer: TTesselPrivateBytes);
var
  Index: Integer;
begin
  for Index := 0 to 63 do
    Buffer.Bytes[Index] := 0;
end;

// The utility's rule for a password: 1 to 63 UTF-16 units whose ANSI form is exact (no best-fit
// look-alike, no default character), at most 63 bytes, none a control character, a blank, a double
// quote or DEL.
function TesselPrivateUsablePassword(const Password: String): Boolean;
var
  Ansi: TTesselPrivateBytes;
  UsedDefault, Bytes, Index: Integer;
begin
  Result := False;
  if (Length(Password) < 1) or (Length(Password) > 63) then
    Exit;
  UsedDefault := 0;
  // UTF-8 as the ANSI code page converts without loss and takes no best-fit flag.
  if TesselPrivateAnsiCodePage = TesselPrivateUtf8 then
    Bytes := TesselPrivateToUtf8(0, TesselPrivateErrInvalidChars, Password, Length(Password), Ansi, 63, 0, 0)
  else
    Bytes := TesselPrivateToAnsi(0, TesselPrivateNoBestFit, Password, Length(Password), Ansi, 63, 0, UsedDefault);
  Result := (Bytes > 0) and (UsedDefault = 0);
  for Index := 0 to Bytes - 1 do
    if (Ansi.Bytes[Index] <= 32) or (Ansi.Bytes[Index] = 127) or (Ansi.Bytes[Index] = 34) then
      Result := False;
  TesselPrivateWipeBytes(Ansi);
end;

// The bytes of the text's ANSI form, or -1 when it has no exact one (a best-fit look-alike, a
// default character, or more than 1023 bytes).
function TesselPrivateAnsiLength(const Text: String): Integer;
var
  Ansi: TTesselPrivateText;
  UsedDefault, Index: Integer;
begin
  Result := -1;
  if Text = '' then
    Exit;
  UsedDefault := 0;
  if TesselPrivateAnsiCodePage = TesselPrivateUtf8 then
    Result := TesselPrivateTextToUtf8(0, TesselPrivateErrInvalidChars, Text, Length(Text), Ansi, 1023, 0, 0)
  else
    Result := TesselPrivateTextToAnsi(0, TesselPrivateNoBestFit, Text, Length(Text), Ansi, 1023, 0, UsedDefault);
  if (Result <= 0) or (UsedDefault <> 0) then
    Result := -1;
  for Index := 0 to 1023 do
    Ansi.Bytes[Index] := 0;
end;

// No double quote (it would end the path early and move the rest, the port the client gets among
// it) and no control character (below 32).
function TesselPrivateUsablePath(const Path: String): Boolean;
var
  Index: Integer;
begin
  Result := Path <> '';
  for Index := 1 to Length(Path) do
    if (Path[Index] < ' ') or (Path[Index] = '"') then
      Result := False;
end;

// What the utility runs: the client ending in ".exe" or ".EXE" with neither earlier in it (the
// utility takes the path up to the first ".exe", else the first ".EXE"), its ANSI form exact, and
// the command that the utility builds at most 255 bytes: 68 of its own, the client, the password and
// the port twice (which also keeps the client under the 260 bytes of a path).
function TesselPrivateUsableClient(const Client, Port, Password: String): Boolean;
var
  Stem, Extension: String;
  ClientBytes, PasswordBytes: Integer;
begin
  Result := False;
  if not TesselPrivateUsablePath(Client) or (Length(Client) < 4) then
    Exit;
  Stem := Copy(Client, 1, Length(Client) - 4);
  Extension := Copy(Client, Length(Client) - 3, 4);
  if ((Extension <> '.exe') and (Extension <> '.EXE')) or (Pos('.exe', Stem) > 0) or (Pos('.EXE', Stem) > 0) then
    Exit;
  ClientBytes := TesselPrivateAnsiLength(Client);
  PasswordBytes := TesselPrivateAnsiLength(Password);
  Result := (ClientBytes > 0) and (PasswordBytes > 0) and
            (68 + ClientBytes + PasswordBytes + 2 * Length(Port) <= 255);
end;

// A job object that ends every process in it when its last handle is closed; 0 on failure.
function TesselPrivateNewJob: Cardinal;
var
  Limits: TTesselPrivateJobLimits;
  Index: Integer;
begin
  Result := TesselPrivateCreateJob(0, 0);
  if Result = 0 then
    Exit;
  for Index := 0 to 27 do
    Limits.Words[Index] := 0;
  Limits.Words[4] := TesselPrivateKillOnJobClose;
  if TesselPrivateSetJobLimits(Result, TesselPrivateJobExtendedLimits, Limits, 112) = 0 then
  begin
    TesselPrivateCloseHandle(Result);
    Result := 0;
  end;
end;

// Starts the utility hidden and suspended, puts it into a job of its own before it runs (so that
// the client that it starts is in that job too), then lets it run, and waits for it at most
// TimeoutMs: True when it ended with 0 within them. The job is ended before it is closed: neither
// the utility nor its client runs on. Nothing runs when the job cannot be made or given the utility.
function TesselPrivateRunUtility(const CommandLine: String; TimeoutMs: Integer): Boolean;
var
  StartupInfo: TTesselPrivateStartupInfo;
  ProcessInfo: TTesselPrivateProcessInfo;
  Index: Integer;
  ExitCode, Job: Cardinal;
begin
  Result := False;
  for Index := 0 to 16 do
    StartupInfo.Words[Index] := 0;
  for Index := 0 to 3 do
    ProcessInfo.Words[Index] := 0;
  StartupInfo.Words[0] := 68;
  StartupInfo.Words[11] := TesselPrivateStartfUseShowWindow;
  StartupInfo.Words[12] := SW_HIDE;
  Job := TesselPrivateNewJob;
  if Job = 0 then
  begin
    Log('TesselStopServer: no job object could be made: TesselMySqlStop.exe is not started.');
    Exit;
  end;
  // The command line is a fresh string: CreateProcessW may write to it.
  if TesselPrivateCreateProcess(0, CommandLine, 0, 0, 0,
                                TesselPrivateCreateDefaultErrorMode or TesselPrivateCreateSuspended, 0, 0,
                                StartupInfo, ProcessInfo) = 0 then
  begin
    TesselPrivateCloseHandle(Job);
    Exit;
  end;
  if TesselPrivateAssignToJob(Job, ProcessInfo.Words[0]) = 0 then
  begin
    // Still suspended: it has run nothing of its own.
    Log('TesselStopServer: TesselMySqlStop.exe could not be put into a job object: it is ended unstarted.');
    TesselPrivateTerminateProcess(ProcessInfo.Words[0], 1);
  end
  else if TesselPrivateResumeThread(ProcessInfo.Words[1]) <> TesselPrivateResumeFailed then
  begin
    if TesselPrivateWaitForObject(ProcessInfo.Words[0], TimeoutMs) = TesselPrivateWaitObject0 then
    begin
      ExitCode := 1;
      Result := (TesselPrivateExitCodeProcess(ProcessInfo.Words[0], ExitCode) <> 0) and (ExitCode = 0);
    end
    else
      Log('TesselStopServer: TesselMySqlStop.exe had not ended within ' + IntToStr(TimeoutMs) +
          ' ms: it and its client are ended.');
  end;
  // Whatever of it still runs ends here: the utility past its limit, its client, or one never resumed.
  TesselPrivateTerminateJob(Job, 1);
  TesselPrivateCloseHandle(ProcessInfo.Words[1]);
  TesselPrivateCloseHandle(ProcessInfo.Words[0]);
  TesselPrivateCloseHandle(Job);
end;

// A refusal of the check: a line in the log naming the argument and why, and False.
function TesselPrivateRefused(const Argument, Why: String): Boolean;
begin
  Log('TesselMySqlStop.iss: ' + Argument + ' is refused: ' + Why + '.');
  Result := False;
end;

// What the wait refuses at once (Port, PidFile), checked alike by the check, the stop and the wait.
function TesselPrivateCheckWait(const Port, PidFile: String): Boolean;
begin
  Result := True;
  if TesselPrivatePortNumber(Port) = 0 then
    Result := TesselPrivateRefused('Port "' + Port + '"', 'not a number from 1 to 65535 in plain decimal digits')
  else if not TesselPrivateUsablePidFile(PidFile) then
    Result := TesselPrivateRefused('PidFile "' + PidFile + '"',
                                   'not an absolute path of fewer than 1023 characters, or a folder');
end;

function TesselCheckStop(const Utility, Client, Port, PidFile, Password: String): Boolean;
begin
  Result := TesselPrivateCheckWait(Port, PidFile);
  if not Result then
    Exit;
  if not TesselPrivateUsablePassword(Password) then
    Result := TesselPrivateRefused('Password', 'empty, over 63 bytes in the ANSI code page, a character ' +
                                   'without an exact ANSI form, or a blank, a double quote or a control character in it')
  else if not TesselPrivateUsablePath(Utility) then
    Result := TesselPrivateRefused('Utility "' + Utility + '"', 'empty, or a double quote or a control character in it')
  else if not TesselPrivateUsableClient(Client, Port, Password) then
    Result := TesselPrivateRefused('Client "' + Client + '"', 'a double quote or a control character in it, not ' +
                                   'ending in .exe or .EXE alone, no exact ANSI form, or the command over 255 bytes');
end;

function TesselStopServer(const Utility, Client, Port, PidFile, Password: String;
  TimeoutMs: Integer): Boolean;
begin
  Result := False;
  if (TimeoutMs < 0) or not TesselCheckStop(Utility, Client, Port, PidFile, Password) then
    Exit;
  // No pid file: no server of the product runs. Whatever holds the port now gets no login.
  Result := not TesselPrivatePidFilePresent(PidFile);
  if Result then
    Exit;
  TesselPrivateSetVariable(TesselPrivatePasswordVariable, Password);
  // Both paths quoted, as the utility expects paths with blanks; the password is not among them.
  Result := TesselPrivateRunUtility('"' + Utility + '" "' + Client + '" ' + Port, TimeoutMs);
  TesselPrivateRemoveVariable(TesselPrivatePasswordVariable, 0);
end;

function TesselTakeEnvironmentPassword: String;
begin
  Result := GetEnv(TesselPrivatePasswordVariable);
  TesselPrivateRemoveVariable(TesselPrivatePasswordVariable, 0);
end;

// True when the connect that was started on Socket completes within the wait.
function TesselPrivateConnected(Socket: Cardinal; Started: Integer): Boolean;
var
  WriteSet, ExceptSet: TTesselPrivateFdSet;
  Timeout: TTesselPrivateTimeVal;
begin
  Result := Started = 0;
  if Result then
    Exit;
  // Anything but "in progress": refused, or no such address here.
  if DLLGetLastError <> TesselPrivateWsaEWouldBlock then
    Exit;
  WriteSet.Count := 1;
  WriteSet.Socket := Socket;
  ExceptSet.Count := 1;
  ExceptSet.Socket := Socket;
  Timeout.Seconds := TesselPrivateConnectWaitS;
  Timeout.Microseconds := 0;
  // Writable: connected. In the exception set: refused. Neither within the bound (or select
  // failed): no outcome, and the instance cannot be said to be gone.
  Result := (TesselPrivateSelect(0, 0, WriteSet, ExceptSet, Timeout) <= 0) or (WriteSet.Count = 1);
end;

// A non-blocking socket, or TesselPrivateInvalidSocket with NoFamily set when this machine does
// not have the address family at all (WSAEAFNOSUPPORT: no IPv6 here).
function TesselPrivateNewSocket(Family: Integer; var NoFamily: Boolean): Cardinal;
var
  NonBlocking: Cardinal;
begin
  NoFamily := False;
  Result := TesselPrivateSocket(Family, TesselPrivateSockStream, TesselPrivateIpProtoTcp);
  if Result = TesselPrivateInvalidSocket then
  begin
    NoFamily := DLLGetLastError = TesselPrivateWsaEAfNoSupport;
    Exit;
  end;
  NonBlocking := 1;
  if TesselPrivateIoctlSocket(Result, TesselPrivateFionbio, NonBlocking) <> 0 then
  begin
    TesselPrivateCloseSocket(Result);
    Result := TesselPrivateInvalidSocket;
  end;
end;

function TesselPrivateAcceptedAt127001(PortNumber: Integer): Boolean;
var
  Address: TTesselPrivateSockAddrIn;
  Socket: Cardinal;
  Index: Integer;
  NoFamily: Boolean;
begin
  for Index := 0 to 15 do
    Address.Bytes[Index] := 0;
  Address.Bytes[0] := TesselPrivateAfInet;
  Address.Bytes[2] := PortNumber div 256;
  Address.Bytes[3] := PortNumber mod 256;
  Address.Bytes[4] := 127;
  Address.Bytes[7] := 1;
  Socket := TesselPrivateNewSocket(TesselPrivateAfInet, NoFamily);
  // Without a socket nothing can be said about the port: the instance cannot be known to be gone.
  Result := Socket = TesselPrivateInvalidSocket;
  if Result then
    Exit;
  Result := TesselPrivateConnected(Socket, TesselPrivateConnect4(Socket, Address, 16));
  TesselPrivateCloseSocket(Socket);
end;

function TesselPrivateAcceptedAtLoopback6(PortNumber: Integer): Boolean;
var
  Address: TTesselPrivateSockAddrIn6;
  Socket: Cardinal;
  Index: Integer;
  NoFamily: Boolean;
begin
  for Index := 0 to 27 do
    Address.Bytes[Index] := 0;
  Address.Bytes[0] := TesselPrivateAfInet6;
  Address.Bytes[2] := PortNumber div 256;
  Address.Bytes[3] := PortNumber mod 256;
  // ::1
  Address.Bytes[23] := 1;
  Socket := TesselPrivateNewSocket(TesselPrivateAfInet6, NoFamily);
  // No IPv6 here: nothing can answer there. Any other failure: nothing can be said.
  if Socket = TesselPrivateInvalidSocket then
  begin
    Result := not NoFamily;
    Exit;
  end;
  Result := TesselPrivateConnected(Socket, TesselPrivateConnect6(Socket, Address, 28));
  TesselPrivateCloseSocket(Socket);
end;

function TesselPrivateAnswers(const Port: String; PortNumber: Integer): Boolean;
begin
  // A pipe that exists but is busy, or any error but "not found", still counts as the instance.
  Result := (TesselPrivateWaitNamedPipe('\\.\pipe\TesselMySql' + Port, 1) <> 0) or
            (DLLGetLastError <> TesselPrivateErrorFileNotFound);
  if not Result then
    Result := TesselPrivateAcceptedAt127001(PortNumber);
  if not Result then
    Result := TesselPrivateAcceptedAtLoopback6(PortNumber);
end;

function TesselWaitServerGone(const Port, PidFile: String; TimeoutMs: Integer): Boolean;
var
  PortNumber, Remaining: Integer;
  Start, Elapsed: Cardinal;
  Data: TTesselPrivateWsaData;
begin
  Result := False;
  if (TimeoutMs < 0) or not TesselPrivateCheckWait(Port, PidFile) then
    Exit;
  PortNumber := TesselPrivatePortNumber(Port);
  // Without Winsock the port cannot be checked, so the instance cannot be known to be gone.
  if TesselPrivateWsaStartup($0202, Data) <> 0 then
    Exit;
  Start := TesselPrivateTickCount;
  while True do
  begin
    // The pid file first: while it exists, nothing connects (each probe is a warning in the
    // server's log).
    if not TesselPrivatePidFilePresent(PidFile) then
      if not TesselPrivateAnswers(Port, PortNumber) then
      begin
        Result := True;
        Break;
      end;
    // GetTickCount wraps after 49 days; the difference of two readings stays right.
    Elapsed := TesselPrivateTickCount - Start;
    if Elapsed >= TimeoutMs then
      Break;
    Remaining := TimeoutMs - Integer(Elapsed);
    // The last pause ends at the limit, for the last check.
    if Remaining > TesselPrivateCheckIntervalMs then
      Remaining := TesselPrivateCheckIntervalMs;
    Sleep(Remaining);
  end;
  TesselPrivateWsaCleanup;
end;

#endif
