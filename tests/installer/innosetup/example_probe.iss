; installer/example.iss as it is, and one program more: when the uninstaller ends, it starts the
; program named by INNO_TEST_PROBE, which records what the uninstaller's children inherit (to the
; file in FAKE_ADMIN_RECORD). Its AppId and the key of its kept password come from the environment
; of the setup (INNO_TEST_APP_ID, INNO_TEST_PASSWORD_KEY; the key also from that of the
; uninstaller), so that one build serves every case, and each case is a product of its own: the
; cases of one Windows, run side by side, keep apart in Settings and in the kept password.
#define TesselPasswordKey "' + GetEnv('INNO_TEST_PASSWORD_KEY') + '"
#include "example.iss"

[Setup]
AppId={%INNO_TEST_APP_ID}
; An AppId read at run time requires it; the example has one language.
UsePreviousLanguage=no

[Code]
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
