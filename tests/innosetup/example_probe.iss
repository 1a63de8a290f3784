; installer/example.iss as it is, and one program more: when the uninstaller ends, it starts the
; program named by INNO_TEST_PROBE, which records what the uninstaller's children inherit (to the
; file in FAKE_ADMIN_RECORD).
#include "example.iss"

<event('DeinitializeUninstall')>
procedure ExampleProbeAtEnd;
var
  Code: Integer;
begin
  Exec(GetEnv('INNO_TEST_PROBE'), '', '', SW_HIDE, ewWaitUntilTerminated, Code);
end;
