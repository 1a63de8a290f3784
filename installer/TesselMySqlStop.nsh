; TesselMySqlStop.nsh: stops the product's MySQL server from an NSIS 3 installer or uninstaller
; (Unicode or ANSI; build Unicode, see the guide) with TesselMySqlStop.exe, and waits until it has
; ended. Uses the System plugin alone.
;
;   !include "TesselMySqlStop.nsh"
;   ${TesselStopServer} "<utility>" "<client>" "<port>" "<pid file>" "<password>" "<timeout in ms>"
;   !insertmacro TesselStopServer ...   (the same)
;
; In this order:
; - A port that the wait refuses (below), a timeout that is not decimal digits for 0 to 2147483647,
;   an empty pid file name, or a password that the utility refuses (empty, more than 63 bytes in the
;   ANSI code page, not exactly representable in it, or holding a blank, a double quote or a control
;   character): the error flag is set at once, and nothing is started.
; - The pid file does not exist: no server of the product runs, so nothing is started (a program
;   that holds the port in the server's absence gets no login), and the error flag is clear. The
;   wait tells whether anything still answers.
; - Otherwise the password is put into the installer's environment as TESSEL_ADMIN_PASSWORD, the
;   utility is started as "<utility>" "<client>" <port> and waited for at most the timeout, and the
;   variable is removed again, whatever happened: programs that the installer starts later do not
;   inherit it. The error flag is clear when the utility ended with 0 within the timeout; set when it
;   could not be started, ended otherwise, or still runs (it is left running: the client it waits
;   for may hang on a stopped server for hours).
; The password is never written to the installer's details; the utility hands it on to the client's
; command line only. The caller's registers and stack are left as they were.
;
; A password written into the script as a literal is a macro argument: a backtick in it is
; written $\` (as in "ab$\`cd") and a dollar sign $$.
;
;   ${TesselWaitServerGone} "<port>" "<pid file>" "<timeout in ms>"
;   !insertmacro TesselWaitServerGone ...   (the same)
;
; Waits until the instance with that port has ended: its pid file does not exist, and then nothing
; answers on this machine: its pipe \\.\pipe\TesselMySql<port> does not exist and nothing accepts a
; TCP connection on the port at 127.0.0.1 or ::1. The server closes those within milliseconds of a
; stop and then works on for seconds; it removes its pid file as the very last step. While the file
; exists (also when it names a process that no longer runs: a server that crashed leaves it behind)
; the instance still answers, and no connection is attempted. It checks about every quarter of a
; second and gives up once the timeout has passed, never sleeping past it (each connection attempt
; is bounded by 3 seconds; a closed local port refuses sooner). The port is decimal digits for 1 to
; 65535 without a leading zero, as the utility and the server name it; the timeout decimal digits
; for 0 to 2147483647 (0: one check); the pid file a path that is not empty and names no folder.
;
; Afterwards the error flag is clear when the instance is gone, and set when it still answers, or
; at once, without waiting, when an argument is not as above. The caller's registers and stack are
; left as they were.
;
; Each macro's body is emitted once in the installer and once in the uninstaller, where it is first
; used, and called from every use.

!verbose push
!verbose 3
!ifndef TESSEL_MYSQL_STOP_NSH
!define TESSEL_MYSQL_STOP_NSH

!include "Util.nsh"

!define TesselStopServer `!insertmacro TesselStopServer`
!define TesselWaitServerGone `!insertmacro TesselWaitServerGone`

!macro TesselStopServer UTILITY CLIENT PORT PIDFILE PASSWORD TIMEOUT_MS
  !verbose push
  !verbose 3
  ; All values go on the stack before any register changes, since the caller may pass them in
  ; registers.
  Push `${UTILITY}`
  Push `${CLIENT}`
  Push `${PORT}`
  Push `${PIDFILE}`
  Push `${PASSWORD}`
  Push `${TIMEOUT_MS}`
  ${CallArtificialFunction} _TesselStopServerBody
  !verbose pop
!macroend

!macro TesselWaitServerGone PORT PIDFILE TIMEOUT_MS
  !verbose push
  !verbose 3
  Push `${PORT}`
  Push `${PIDFILE}`
  Push `${TIMEOUT_MS}`
  ${CallArtificialFunction} _TesselWaitServerGoneBody
  !verbose pop
!macroend

; Strips the leading zeros of the register and sets $9 to "bad" unless what remains is a decimal
; number from LOW to HIGH; SCRATCH is its own.
!macro _TesselCheckNumber NAME REGISTER SCRATCH LOW HIGH
  _tessel_zeros_${NAME}:
    StrLen ${SCRATCH} ${REGISTER}
    IntCmp ${SCRATCH} 1 _tessel_stripped_${NAME} _tessel_stripped_${NAME}
    StrCpy ${SCRATCH} ${REGISTER} 1
    StrCmp ${SCRATCH} "0" 0 _tessel_stripped_${NAME}
    StrCpy ${REGISTER} ${REGISTER} "" 1
    Goto _tessel_zeros_${NAME}
  _tessel_stripped_${NAME}:
  ; Decimal digits alone read back as themselves; signs, blanks, hex, letters and overflow do not.
  IntOp ${SCRATCH} ${REGISTER} + 0
  StrCmp ${SCRATCH} ${REGISTER} 0 _tessel_bad_${NAME}
  IntCmp ${REGISTER} ${LOW} _tessel_good_${NAME} _tessel_bad_${NAME}
  IntCmp ${REGISTER} ${HIGH} _tessel_good_${NAME} _tessel_good_${NAME}
  _tessel_bad_${NAME}:
    StrCpy $9 bad
  _tessel_good_${NAME}:
!macroend

; Sets $9 to "bad" unless the register holds a port as the utility and the server name it: no
; leading zero ("080" would name another pipe), 1 to 65535. SCRATCH is its own.
!macro _TesselCheckPort NAME REGISTER SCRATCH
  StrCpy ${SCRATCH} ${REGISTER} 1
  StrCmp ${SCRATCH} "0" 0 +2
    StrCpy $9 bad
  !insertmacro _TesselCheckNumber ${NAME} ${REGISTER} ${SCRATCH} 1 65535
!macroend

; Sets OUT to "absent" when the file named by the register PATH does not exist, "folder" when it
; names a folder, and "present" otherwise: also when its state cannot be had (access denied, say),
; since only "not found" shows that the server has removed it. PATH is named as the System plugin
; names registers (r3, R3, ...), OUT twice, as NSIS and as the plugin name it; ERROR is its own. NAME
; keeps its labels apart.
!macro _TesselPidFileState NAME PATH OUT SYSTEM_OUT ERROR
  System::Call 'kernel32::GetFileAttributes(t ${PATH}) i .${SYSTEM_OUT} ?e'
  Pop ${ERROR}
  IntCmp ${OUT} -1 0 _tessel_${NAME}_exists _tessel_${NAME}_exists
    StrCpy ${OUT} present
    IntCmp ${ERROR} 2 _tessel_${NAME}_absent   ; ERROR_FILE_NOT_FOUND
    IntCmp ${ERROR} 3 _tessel_${NAME}_absent _tessel_${NAME}_done _tessel_${NAME}_done   ; ERROR_PATH_NOT_FOUND
  _tessel_${NAME}_absent:
    StrCpy ${OUT} absent
    Goto _tessel_${NAME}_done
  _tessel_${NAME}_exists:
    IntOp ${OUT} ${OUT} & 0x10   ; FILE_ATTRIBUTE_DIRECTORY
    StrCmp ${OUT} 0 0 +3
      StrCpy ${OUT} present
      Goto _tessel_${NAME}_done
    StrCpy ${OUT} folder
  _tessel_${NAME}_done:
!macroend

; The stop's body. Stack: timeout, password, pid file, port, client, utility (top first).
!macro _TesselStopServerBody
  ; Each register used is exchanged for its value, keeping the caller's beneath.
  Exch $5   ; timeout;  stack: old $5, password, pid file, port, client, utility
  Exch
  Exch $4   ; password; stack: old $4, old $5, pid file, port, client, utility
  Exch 2
  Exch $3   ; pid file; stack: old $3, old $5, old $4, port, client, utility
  Exch 3
  Exch $2   ; port;     stack: old $2, old $5, old $4, old $3, client, utility
  Exch 4
  Exch $1   ; client;   stack: old $1, old $5, old $4, old $3, old $2, utility
  Exch 5
  Exch $0   ; utility;  stack: old $0, old $5, old $4, old $3, old $2, old $1
  Push $6
  Push $7
  Push $8
  Push $9
  Push $R0
  Push $R1
  Push $R2

  ; $9: the outcome, "" (stopped), bad (refused at once), failed or none (nothing to stop).
  StrCpy $9 ""
  !insertmacro _TesselCheckPort stop_port $2 $6
  !insertmacro _TesselCheckNumber stop_timeout $5 $6 0 2147483647
  StrCmp $3 "" 0 +2
    StrCpy $9 bad
  StrCmp $9 bad _tessel_stop_refused

  ; The password as the utility will read it: its ANSI form, which must be exact (no best-fit
  ; look-alike), 1 to 63 bytes, none a blank, a double quote or a control character. Checked in a
  ; buffer of its own, wiped afterwards.
  System::Alloc 256
  Pop $R0
  StrCpy $8 0   ; a default character used
!ifdef NSIS_UNICODE
  System::Call 'kernel32::GetACP() i .r6'
  ; UTF-8 as the ANSI code page converts without loss and takes neither the flag nor the report.
  IntCmp $6 65001 0 _tessel_stop_best_fit _tessel_stop_best_fit
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x80, w r4, i -1, p R0, i 256, p 0, p 0) i .r7'
    Goto _tessel_stop_converted
  _tessel_stop_best_fit:
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, w r4, i -1, p R0, i 256, p 0, *i 0 r8) i .r7'
  _tessel_stop_converted:
!else
  System::Call 'kernel32::lstrcpynA(p R0, m r4, i 256)'
  System::Call 'kernel32::lstrlenA(p R0) i .r7'
  IntOp $7 $7 + 1
  StrLen $6 $4
  IntCmp $6 255 +2 +2
    StrCpy $7 0   ; longer than the buffer
!endif
  ; $7: the bytes with the terminator, 0 when they did not fit.
  IntCmp $8 0 0 _tessel_stop_password_bad _tessel_stop_password_bad
  IntCmp $7 2 0 _tessel_stop_password_bad
  IntCmp $7 64 0 0 _tessel_stop_password_bad
  IntOp $7 $7 - 1
  StrCpy $6 0
  _tessel_stop_byte:
    IntCmp $6 $7 _tessel_stop_password_good
    IntPtrOp $R1 $R0 + $6
    System::Call '*$R1(&i1 .r8)'
    IntOp $8 $8 & 0xFF
    IntCmp $8 0x20 _tessel_stop_password_bad _tessel_stop_password_bad
    IntCmp $8 0x22 _tessel_stop_password_bad
    IntCmp $8 0x7F _tessel_stop_password_bad
    IntOp $6 $6 + 1
    Goto _tessel_stop_byte
  _tessel_stop_password_bad:
    StrCpy $9 bad
  _tessel_stop_password_good:
  System::Call 'kernel32::RtlZeroMemory(p R0, i 256)'
  System::Free $R0
  StrCpy $8 ""
  StrCmp $9 bad _tessel_stop_refused

  ; No pid file: no server of the product runs, and nothing may get the login.
  !insertmacro _TesselPidFileState stop_pid r3 $6 r6 $7
  StrCmp $6 absent 0 +3
    StrCpy $9 none
    Goto _tessel_stop_refused

  ; Handed over in a register: the password is never part of the call's own text.
  System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", t r4)'
  StrCpy $4 ""

  ; Started with no flags in the installer's current folder, and waited for with a limit, which
  ; ExecWait has not: the utility waits for its client without one. The paths quoted, as the
  ; utility expects them when they hold blanks.
  StrCpy $9 failed
!if ${NSIS_PTR_SIZE} > 4
  System::Alloc 104   ; a STARTUPINFO, zeroed
!else
  System::Alloc 68
!endif
  Pop $R1
!if ${NSIS_PTR_SIZE} > 4
  System::Call '*$R1(i 104)'
!else
  System::Call '*$R1(i 68)'
!endif
  System::Call '*(p 0, p 0, i 0, i 0) p .R0'   ; a PROCESS_INFORMATION
  StrCpy $R2 `"$0" "$1" $2`
  System::Call 'kernel32::CreateProcess(p 0, t R2, p 0, p 0, i 0, i 0, p 0, p 0, p R1, p R0) i .r6'
  IntCmp $6 0 _tessel_stop_started_not
    System::Call '*$R0(p .r6, p .r7)'
    System::Call 'kernel32::WaitForSingleObject(p r6, i r5) i .r8'
    ; WAIT_OBJECT_0: it ended; the time-out (or a failed wait) leaves it running.
    IntCmp $8 0 0 _tessel_stop_closed _tessel_stop_closed
      StrCpy $8 1
      System::Call 'kernel32::GetExitCodeProcess(p r6, *i 1 r8)'
      StrCmp $8 0 0 +2
        StrCpy $9 ""
    _tessel_stop_closed:
    System::Call 'kernel32::CloseHandle(p r6)'
    System::Call 'kernel32::CloseHandle(p r7)'
  _tessel_stop_started_not:
  System::Free $R0
  System::Free $R1

  System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", p 0)'

  _tessel_stop_refused:
  ClearErrors
  StrCmp $9 "" +3
  StrCmp $9 none +2
    SetErrors
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $0
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
!macroend

; One attempt to connect to the port at one address, bounded; sets $9 to "answers" when something
; accepts the connection or when no socket can be had (but for "no IPv6 here"), and leaves it
; otherwise. $6 points to the address; $3, $4, $5, $R0, $R1 and $R2 are its own.
!macro _TesselProbeAddress FAMILY LENGTH
  ; The last error is taken with the call (?e): the plugin's own work would change it before a
  ; separate call could read it.
  System::Call 'ws2_32::socket(i ${FAMILY}, i 1, i 6) p .r5 ?e'
  Pop $4
  IntCmp $5 -1 0 _tessel_socket_${FAMILY} _tessel_socket_${FAMILY}
!if ${FAMILY} == 23
    ; WSAEAFNOSUPPORT: no IPv6 on this machine, so nothing can answer there.
    IntCmp $4 10047 _tessel_probed_${FAMILY}
!endif
    StrCpy $9 answers
    Goto _tessel_probed_${FAMILY}
  _tessel_socket_${FAMILY}:
  ; Non-blocking, so that the attempt is bounded by the select below.
  System::Call 'ws2_32::ioctlsocket(p r5, i 0x8004667E, *i 1) i .r4'
  System::Call 'ws2_32::connect(p r5, p r6, i ${LENGTH}) i .r3 ?e'
  Pop $4
  IntCmp $3 0 _tessel_answers_${FAMILY}
  ; Anything but "in progress" is a refusal, or an address that this machine does not have.
  IntCmp $4 10035 0 _tessel_closed_${FAMILY} _tessel_closed_${FAMILY}
  System::Call '*(p 1, p r5) p .R0'
  System::Call '*(p 1, p r5) p .R1'
  System::Call '*(i 3, i 0) p .R2'
  System::Call 'ws2_32::select(i 0, p 0, p R0, p R1, p R2) i .r4'
  System::Call '*$R0(p .r3)'
  System::Free $R0
  System::Free $R1
  System::Free $R2
  ; No outcome within the bound: it cannot be said to be gone.
  IntCmp $4 0 _tessel_answers_${FAMILY}
  ; Not writable: the connection failed (reported as an exception).
  IntCmp $3 0 _tessel_closed_${FAMILY}
  System::Call 'ws2_32::getsockopt(p r5, i 0xFFFF, i 0x1007, *i .r3, *i 4) i .r4'
  IntCmp $3 0 0 _tessel_closed_${FAMILY} _tessel_closed_${FAMILY}
  _tessel_answers_${FAMILY}:
    StrCpy $9 answers
  _tessel_closed_${FAMILY}:
  System::Call 'ws2_32::closesocket(p r5)'
  _tessel_probed_${FAMILY}:
!macroend

; The wait's body. Stack: timeout, pid file, port (top first).
!macro _TesselWaitServerGoneBody
  Exch $1   ; timeout;  stack: old $1, pid file, port
  Exch
  Exch $R3  ; pid file; stack: old $R3, old $1, port
  Exch 2
  Exch $0   ; port;     stack: old $0, old $1, old $R3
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
  !insertmacro _TesselCheckPort wait_port $0 $3
  !insertmacro _TesselCheckNumber wait_timeout $1 $3 0 2147483647
  StrCmp $R3 "" 0 +3
    StrCpy $9 bad
    Goto _tessel_wait_end
  !insertmacro _TesselPidFileState wait_first R3 $3 r3 $4
  StrCmp $3 folder 0 +2
    StrCpy $9 bad
  StrCmp $9 bad _tessel_wait_end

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

  _tessel_wait_probe:
    StrCpy $9 answers
    ; The pid file first: while it exists the server has not ended, and nothing is probed.
    !insertmacro _TesselPidFileState wait_round R3 $3 r3 $4
    StrCmp $3 absent 0 _tessel_wait_probed
    ; The pipe: only "not found" says that it is gone; a busy or a free instance both exist.
    System::Call 'kernel32::WaitNamedPipe(t "\\.\pipe\TesselMySql$0", i 1) i .r3 ?e'
    Pop $4
    IntCmp $3 0 0 _tessel_wait_probed _tessel_wait_probed
    IntCmp $4 2 0 _tessel_wait_probed _tessel_wait_probed
    ; Without Winsock nothing can be said about the port.
    StrCmp $8 0 0 _tessel_wait_probed
    StrCpy $9 gone
    IntOp $3 $7 | 2   ; AF_INET
    System::Call '*(i r3, i 0x0100007F, i 0, i 0) p .r6'   ; 127.0.0.1
    !insertmacro _TesselProbeAddress 2 16
    System::Free $6
    StrCmp $9 gone 0 _tessel_wait_probed
    IntOp $3 $7 | 23  ; AF_INET6
    System::Call '*(i r3, i 0, i 0, i 0, i 0, i 0x01000000, i 0) p .r6'   ; ::1
    !insertmacro _TesselProbeAddress 23 28
    System::Free $6
  _tessel_wait_probed:
    StrCmp $9 gone _tessel_wait_end
    ; Elapsed time, right across the tick count's wrap; the last sleep is cut to what remains.
    System::Call 'kernel32::GetTickCount() i .r3'
    IntOp $3 $3 - $2
    IntCmpU $3 $1 _tessel_wait_end 0 _tessel_wait_end
    IntOp $3 $1 - $3
    IntCmpU $3 250 _tessel_wait_sleep _tessel_wait_sleep
    StrCpy $3 250
  _tessel_wait_sleep:
    Sleep $3
    Goto _tessel_wait_probe

  _tessel_wait_end:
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
  Pop $R3
!macroend

!endif
!verbose pop
