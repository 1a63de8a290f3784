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
;
; A password written into the script as a literal is a macro argument: a backtick in it is
; written $\` (as in "ab$\`cd") and a dollar sign $$.
;
;   !insertmacro TesselWaitServerGone "<port>" "<timeout in ms>"
;   ${TesselWaitServerGone} "<port>" "<timeout in ms>"   (the same)
;
; Waits until the instance with that port no longer answers on this machine: its pipe
; \\.\pipe\TesselMySql<port> does not exist and nothing accepts a TCP connection on the port at
; 127.0.0.1 or ::1. It checks about every quarter of a second, and gives up once the timeout has
; passed (each connection attempt is bounded by 3 seconds; a closed local port refuses sooner).
; The port is decimal digits for 1 to 65535 without a leading zero, as the utility and the server
; name it; the timeout decimal digits for 0 to 2147483647 (0: one check). Uses the System plugin alone.
;
; Afterwards the error flag is clear when the instance is gone, and set when it still answers, or
; at once, without waiting, when the port or the timeout is not as above. The caller's registers
; and stack are left as they were.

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

!define TesselWaitServerGone `!insertmacro TesselWaitServerGone`

; One attempt to connect to the port at one address, bounded; sets $9 to "answers" when something
; accepts the connection or when no socket can be had, and leaves it otherwise. $6 points to the
; address; $3, $4, $5, $R0, $R1 and $R2 are its own.
!macro _TesselProbeAddress ID FAMILY LENGTH
  ; The last error is taken with the call (?e): the plugin's own work would change it before a
  ; separate call could read it.
  System::Call 'ws2_32::socket(i ${FAMILY}, i 1, i 6) p .r5 ?e'
  Pop $4
  IntCmp $5 -1 0 _tessel_socket_${ID}_${FAMILY} _tessel_socket_${ID}_${FAMILY}
    ; No IPv6 on this machine: nothing can answer there.
    IntCmp $4 10047 _tessel_probed_${ID}_${FAMILY}
    StrCpy $9 answers
    Goto _tessel_probed_${ID}_${FAMILY}
  _tessel_socket_${ID}_${FAMILY}:
  ; Non-blocking, so that the attempt is bounded by the select below.
  System::Call 'ws2_32::ioctlsocket(p r5, i 0x8004667E, *i 1) i .r4'
  System::Call 'ws2_32::connect(p r5, p r6, i ${LENGTH}) i .r3 ?e'
  Pop $4
  IntCmp $3 0 _tessel_answers_${ID}_${FAMILY}
  ; Anything but "in progress" is a refusal, or an address that this machine does not have.
  IntCmp $4 10035 0 _tessel_closed_${ID}_${FAMILY} _tessel_closed_${ID}_${FAMILY}
  System::Call '*(p 1, p r5) p .R0'
  System::Call '*(p 1, p r5) p .R1'
  System::Call '*(i 3, i 0) p .R2'
  System::Call 'ws2_32::select(i 0, p 0, p R0, p R1, p R2) i .r4'
  System::Call '*$R0(p .r3)'
  System::Free $R0
  System::Free $R1
  System::Free $R2
  ; No outcome within the bound: it cannot be said to be gone.
  IntCmp $4 0 _tessel_answers_${ID}_${FAMILY}
  ; Not writable: the connection failed (reported as an exception).
  IntCmp $3 0 _tessel_closed_${ID}_${FAMILY}
  System::Call 'ws2_32::getsockopt(p r5, i 0xFFFF, i 0x1007, *i .r3, *i 4) i .r4'
  IntCmp $3 0 0 _tessel_closed_${ID}_${FAMILY} _tessel_closed_${ID}_${FAMILY}
  _tessel_answers_${ID}_${FAMILY}:
    StrCpy $9 answers
  _tessel_closed_${ID}_${FAMILY}:
  System::Call 'ws2_32::closesocket(p r5)'
  _tessel_probed_${ID}_${FAMILY}:
!macroend

; Strips the leading zeros of the register and sets $9 to "bad" unless what remains is a decimal
; number from LOW to HIGH; $3 is its own.
!macro _TesselCheckNumber ID NAME REGISTER LOW HIGH
  _tessel_zeros_${ID}_${NAME}:
    StrLen $3 ${REGISTER}
    IntCmp $3 1 _tessel_stripped_${ID}_${NAME} _tessel_stripped_${ID}_${NAME}
    StrCpy $3 ${REGISTER} 1
    StrCmp $3 "0" 0 _tessel_stripped_${ID}_${NAME}
    StrCpy ${REGISTER} ${REGISTER} "" 1
    Goto _tessel_zeros_${ID}_${NAME}
  _tessel_stripped_${ID}_${NAME}:
  ; Decimal digits alone read back as themselves; signs, blanks, hex, letters and overflow do not.
  IntOp $3 ${REGISTER} + 0
  StrCmp $3 ${REGISTER} 0 _tessel_bad_${ID}_${NAME}
  IntCmp ${REGISTER} ${LOW} _tessel_good_${ID}_${NAME} _tessel_bad_${ID}_${NAME}
  IntCmp ${REGISTER} ${HIGH} _tessel_good_${ID}_${NAME} _tessel_good_${ID}_${NAME}
  _tessel_bad_${ID}_${NAME}:
    StrCpy $9 bad
  _tessel_good_${ID}_${NAME}:
!macroend

!macro TesselWaitServerGone PORT TIMEOUT_MS
  !define /redef TESSEL_WAIT_ID ${__LINE__}
  Push `${PORT}`
  Push `${TIMEOUT_MS}`
  Exch $1   ; timeout; stack: old $1, port
  Exch
  Exch $0   ; port;    stack: old $0, old $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  Push $R0
  Push $R1
  Push $R2

  ; $9: the outcome (bad, answers or gone); $8: WSAStartup's result, 0 once Winsock is started.
  StrCpy $9 ""
  StrCpy $8 none
  ; The port as the utility and the server name it: no leading zero ("080" would name another pipe).
  StrCpy $3 $0 1
  StrCmp $3 "0" 0 +2
    StrCpy $9 bad
  !insertmacro _TesselCheckNumber ${TESSEL_WAIT_ID} port $0 1 65535
  !insertmacro _TesselCheckNumber ${TESSEL_WAIT_ID} timeout $1 0 2147483647
  StrCmp $9 bad _tessel_end_${TESSEL_WAIT_ID}

  System::Alloc 512   ; a WSADATA
  Pop $3
  System::Call 'ws2_32::WSAStartup(i 0x0202, p r3) i .r8'
  System::Free $3
  ; The port in network byte order after the address family, as the first word of a sockaddr.
  IntOp $3 $0 >> 8
  IntOp $3 $3 << 16
  IntOp $4 $0 & 0xFF
  IntOp $4 $4 << 24
  IntOp $7 $3 | $4
  System::Call 'kernel32::GetTickCount() i .r2'

  _tessel_probe_${TESSEL_WAIT_ID}:
    StrCpy $9 answers
    ; The pipe: only "not found" says that it is gone; a busy or a free instance both exist.
    System::Call 'kernel32::WaitNamedPipe(t "\\.\pipe\TesselMySql$0", i 1) i .r3 ?e'
    Pop $4
    IntCmp $3 0 0 _tessel_probed_${TESSEL_WAIT_ID} _tessel_probed_${TESSEL_WAIT_ID}
    IntCmp $4 2 0 _tessel_probed_${TESSEL_WAIT_ID} _tessel_probed_${TESSEL_WAIT_ID}
    ; Without Winsock nothing can be said about the port.
    StrCmp $8 0 0 _tessel_probed_${TESSEL_WAIT_ID}
    StrCpy $9 gone
    IntOp $3 $7 | 2   ; AF_INET
    System::Call '*(i r3, i 0x0100007F, i 0, i 0) p .r6'   ; 127.0.0.1
    !insertmacro _TesselProbeAddress ${TESSEL_WAIT_ID} 2 16
    System::Free $6
    StrCmp $9 gone 0 _tessel_probed_${TESSEL_WAIT_ID}
    IntOp $3 $7 | 23  ; AF_INET6
    System::Call '*(i r3, i 0, i 0, i 0, i 0, i 0x01000000, i 0) p .r6'   ; ::1
    !insertmacro _TesselProbeAddress ${TESSEL_WAIT_ID} 23 28
    System::Free $6
  _tessel_probed_${TESSEL_WAIT_ID}:
    StrCmp $9 gone _tessel_end_${TESSEL_WAIT_ID}
    ; Elapsed time, right across the tick count's wrap.
    System::Call 'kernel32::GetTickCount() i .r3'
    IntOp $3 $3 - $2
    IntCmpU $3 $1 _tessel_end_${TESSEL_WAIT_ID} 0 _tessel_end_${TESSEL_WAIT_ID}
    IntOp $3 $1 - $3
    IntCmpU $3 250 _tessel_sleep_${TESSEL_WAIT_ID} _tessel_sleep_${TESSEL_WAIT_ID}
    StrCpy $3 250
  _tessel_sleep_${TESSEL_WAIT_ID}:
    Sleep $3
    Goto _tessel_probe_${TESSEL_WAIT_ID}

  _tessel_end_${TESSEL_WAIT_ID}:
  StrCmp $8 0 0 +2
    System::Call 'ws2_32::WSACleanup()'
  ClearErrors
  StrCmp $9 gone +2
    SetErrors
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $0
  Pop $1
  !undef TESSEL_WAIT_ID
!macroend

!endif
