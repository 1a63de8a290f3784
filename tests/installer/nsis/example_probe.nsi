; installer/example.nsi as the end-to-end tests build it: the example itself, and after its
; uninstall (whether it went through or was aborted) one more program started, the stand-in client
; named by EXAMPLE_PROBE, which records to EXAMPLE_PROBE_RECORD whether TESSEL_ADMIN_PASSWORD reached
; it, without the stand-in's sleep. Built beside the example, with its defines (TESSEL_WAIT_MS).
!include "example.nsi"

Function un.StartProbe
  ReadEnvStr $0 EXAMPLE_PROBE_RECORD
  System::Call 'kernel32::SetEnvironmentVariable(t "FAKE_ADMIN_RECORD", t r0)'
  System::Call 'kernel32::SetEnvironmentVariable(t "FAKE_ADMIN_SLEEP_MS", p 0)'
  ReadEnvStr $0 EXAMPLE_PROBE
  ExecWait `"$0"`
FunctionEnd

; After the example's own uninstall section, when that did not abort.
Section "un.Probe"
  Call un.StartProbe
SectionEnd

Function un.onUninstFailed
  Call un.StartProbe
FunctionEnd
