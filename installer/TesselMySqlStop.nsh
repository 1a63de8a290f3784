; TesselMySqlStop.nsh: stops the product's MySQL server from an NSIS 3 installer or uninstaller
; (Unicode or ANSI) with TesselMySqlStop.exe, and waits until it has ended.
;
;   !include "TesselMySqlStop.nsh"
;   !insertmacro TesselStopServer "<utility path>" "<client path>" "<port>" "<password>"
;   ${TesselStopServer} "<utility path>" "<client path>" "<port>" "<password>"   (the same)
;
; The password is put into the installer's environment as TESSEL_ADMIN_PASSWORD for this one call
; and removed from it again afterwards, whether the utility ran or not: programs that the installer
; starts later do not inherit it. It is never written to the installer's details; the utility hands
; it on to the client's command line only.
;
; Afterwards the error flag is set if the utility could not be started (a missing file, say) or
; ended with a status other than 0, which it never does of itself; it is clear otherwise. The
; caller's registers and stack are left as they were.

!ifndef TESSEL_MYSQL_STOP_NSH
!define TESSEL_MYSQL_STOP_NSH

!define TesselStopServer `!insertmacro TesselStopServer`

!macro TesselStopServer UTILITY CLIENT PORT PASSWORD
  ; All four values go on the stack before any register changes, since the caller may pass them in
  ; registers. Each register used is then exchanged for its value, keeping the caller's beneath.
  Push `${UTILITY}`
  Push `${CLIENT}`
  Push `${PORT}`
  Push `${PASSWORD}`
  Exch $3   ; password; stack: old $3, port, client, utility
  Exch
  Exch $2   ; port;     stack: old $2, old $3, client, utility
  Exch 2
  Exch $1   ; client;   stack: old $1, old $3, old $2, utility
  Exch 3
  Exch $0   ; utility;  stack: old $0, old $3, old $2, old $1

  ; Handed over in a register: the password is never part of the call's own text.
  System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", t r3)'
  StrCpy $3 ""

  ; The paths quoted, as the utility expects them when they hold blanks. Without an exit code
  ; variable, ExecWait sets the error flag on a failed start and on a status other than 0.
  ClearErrors
  ExecWait `"$0" "$1" $2`
  IfErrors 0 +2
    StrCpy $3 "failed"

  System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", p 0)'

  ClearErrors
  StrCmp $3 "" +2
    SetErrors
  Pop $0
  Pop $3
  Pop $2
  Pop $1
!macroend

!endif
