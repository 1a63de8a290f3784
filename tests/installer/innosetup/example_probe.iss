; installer/example.iss as it is, and one program more: when the uninstaller ends, it starts the
; program named by INNO_TEST_PROBE, which records what the uninstaller's children inherit (to the
; file in FAKE_ADMIN_RECORD). Built with /DProbeAppId=... (and /DTesselPasswordKey=...), it is a
; product of its own, so that the cases of one Windows, run side by side, keep apart in Settings and in
; the kept password.
#include "example.iss"

#ifdef ProbeAppId
[Setup]
AppId={#ProbeAppId}

[Code]
#endif

function ProbeRemoveVariable(Name: String; NullValue: Cardinal): Integer;
  external 'SetEnvironmentVariableW@kernel32.dll stdcall';

<event('DeinitializeUninstall')>
procedure ExampleProbeAtEnd;
var
  Code: Integer;
begin
  // The probe is the test's stand-in client, which would sleep as the client of the case does.
  ProbeRemoveVariable('FAKE_ADMIN_SLEEP_MS', 0);
  Exec(GetEnv('INNO_TEST_PROBE'), '', '', SW_HIDE, ewWaitUntilTerminated, Code);
end;
