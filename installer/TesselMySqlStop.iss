// TesselMySqlStop.iss: stops the product's MySQL server from an Inno Setup 6 setup or uninstaller
// with TesselMySqlStop.exe, and waits until the server is gone. Include it in the [Code] section:
//
//   [Code]
//   #include "TesselMySqlStop.iss"
//
// function TesselStopServer(const Utility, Client, Port, Password: String): Boolean;
//   Puts Password into this process's environment as TESSEL_ADMIN_PASSWORD, runs
//   "<Utility>" "<Client>" <Port> hidden and waits for it to end, then removes the variable again,
//   whether the utility ran or not: programs started later do not inherit it. True when the utility
//   ran and exited with 0; False when it could not be started or exited otherwise. The password is
//   never logged or shown; the utility hands it on to the client's command line only.
//
// function TesselWaitServerGone(const Port: String; TimeoutMs: Integer): Boolean;
//   True as soon as the instance with that port no longer answers on this machine: its pipe
//   \\.\pipe\TesselMySql<Port> does not exist and nothing accepts a TCP connection on the port at
//   127.0.0.1 or ::1. Checks about every 250 ms; False once TimeoutMs have passed with the instance
//   still answering (0: a single check). False at once, waiting for nothing, when Port is not a
//   number from 1 to 65535 in plain decimal digits, or TimeoutMs is negative.
//
// Everything else here is private to these two (prefix TesselPrivate).

#ifndef TESSEL_MYSQL_STOP_ISS
#define TESSEL_MYSQL_STOP_ISS

const
  TesselPrivatePasswordVariable = 'TESSEL_ADMIN_PASSWORD';
  TesselPrivateCheckIntervalMs = 250;
  TesselPrivateErrorFileNotFound = 2;
  TesselPrivateAfInet = 2;
  TesselPrivateAfInet6 = 23;
  TesselPrivateSockStream = 1;
  TesselPrivateIpProtoTcp = 6;
  TesselPrivateInvalidSocket = $FFFFFFFF;
  TesselPrivateFionbio = $8004667E;
  // How long one connection attempt may take, in seconds. On loopback a listening server accepts at
  // once; a closed port is refused, which Windows may take a second or more to report.
  TesselPrivateConnectWaitS = 3;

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

function TesselPrivateSetVariable(Name, Value: String): Integer;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';
// The same with a null value, which removes the variable.
function TesselPrivateRemoveVariable(Name: String; NullValue: Cardinal): Integer;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';
function TesselPrivateWaitNamedPipe(Name: String; TimeoutMs: Cardinal): Integer;
  external 'WaitNamedPipeW@kernel32.dll stdcall';
function TesselPrivateTickCount: Cardinal;
  external 'GetTickCount@kernel32.dll stdcall';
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

function TesselStopServer(const Utility, Client, Port, Password: String): Boolean;
var
  ExitCode: Integer;
  Started: Boolean;
begin
  TesselPrivateSetVariable(TesselPrivatePasswordVariable, Password);
  // Exec quotes the program's path itself; the client's is quoted here, as the utility expects a
  // path with blanks. Exec does not log its parameters, and the password is not among them.
  Started := Exec(Utility, '"' + Client + '" ' + Port, '', SW_HIDE, ewWaitUntilTerminated, ExitCode);
  TesselPrivateRemoveVariable(TesselPrivatePasswordVariable, 0);
  Result := Started and (ExitCode = 0);
end;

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

// True when the connect that was started on Socket completes within the wait.
function TesselPrivateConnected(Socket: Cardinal; Started: Integer): Boolean;
var
  WriteSet, ExceptSet: TTesselPrivateFdSet;
  Timeout: TTesselPrivateTimeVal;
begin
  Result := Started = 0;
  if Result then
    Exit;
  // Anything but "in progress" (WSAEWOULDBLOCK): refused, or no such address here.
  if DLLGetLastError <> 10035 then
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

function TesselPrivateNewSocket(Family: Integer): Cardinal;
var
  NonBlocking: Cardinal;
begin
  Result := TesselPrivateSocket(Family, TesselPrivateSockStream, TesselPrivateIpProtoTcp);
  if Result = TesselPrivateInvalidSocket then
    Exit;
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
begin
  Result := False;
  for Index := 0 to 15 do
    Address.Bytes[Index] := 0;
  Address.Bytes[0] := TesselPrivateAfInet;
  Address.Bytes[2] := PortNumber div 256;
  Address.Bytes[3] := PortNumber mod 256;
  Address.Bytes[4] := 127;
  Address.Bytes[7] := 1;
  Socket := TesselPrivateNewSocket(TesselPrivateAfInet);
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
begin
  Result := False;
  for Index := 0 to 27 do
    Address.Bytes[Index] := 0;
  Address.Bytes[0] := TesselPrivateAfInet6;
  Address.Bytes[2] := PortNumber div 256;
  Address.Bytes[3] := PortNumber mod 256;
  // ::1
  Address.Bytes[23] := 1;
  // No IPv6 here: nothing can answer there.
  Socket := TesselPrivateNewSocket(TesselPrivateAfInet6);
  if Socket = TesselPrivateInvalidSocket then
    Exit;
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

function TesselWaitServerGone(const Port: String; TimeoutMs: Integer): Boolean;
var
  PortNumber: Integer;
  Start: Cardinal;
  Data: TTesselPrivateWsaData;
begin
  Result := False;
  PortNumber := TesselPrivatePortNumber(Port);
  if (PortNumber = 0) or (TimeoutMs < 0) then
    Exit;
  // Without Winsock the port cannot be checked, so the instance cannot be known to be gone.
  if TesselPrivateWsaStartup($0202, Data) <> 0 then
    Exit;
  Start := TesselPrivateTickCount;
  while True do
  begin
    if not TesselPrivateAnswers(Port, PortNumber) then
    begin
      Result := True;
      Break;
    end;
    // GetTickCount wraps after 49 days; the difference of two readings stays right.
    if TesselPrivateTickCount - Start >= TimeoutMs then
      Break;
    Sleep(TesselPrivateCheckIntervalMs);
  end;
  TesselPrivateWsaCleanup;
end;

#endif
