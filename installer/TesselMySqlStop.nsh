; TesselMySqlStop.nsh: stops the product's MySQL server from an NSIS 3 installer or uninstaller
; (Unicode or ANSI; build Unicode) with TesselMySqlStop.exe, and waits until it has ended. Uses the
; System plugin alone.
;
;   !include "TesselMySqlStop.nsh"
;
;   ${TesselCheckStop} UTILITY CLIENT PORT PIDFILE PASSWORD
;       whether the stop would accept these, at install, before any file is written: the error
;       flag set when it (or the wait) would refuse any of them; starts nothing, needs no server
;   ${TesselStopServer} UTILITY CLIENT PORT PIDFILE PASSWORD TIMEOUT_MS
;       the same checks, then, while the pid file exists, the utility in a job of its own, ended
;       with its client after TIMEOUT_MS; error flag clear when it ended with 0 (or nothing to stop)
;   ${TesselWaitServerGone} PORT PIDFILE TIMEOUT_MS
;       until the pid file is gone and nothing answers on the port or its pipe; error flag set
;       when it still answers (up to about 6 s after TIMEOUT_MS) or an argument is refused
;
; Each keeps the caller's registers and stack; the password never goes to the details. The rules
; for each argument, the outcomes and the times are in installer/README.md ("The stop", "The
; wait", "The check at install", "NSIS"), among them how a literal password is written in a script.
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
!define TesselCheckStop `!insertmacro TesselCheckStop`

!macro TesselCheckStop UTILITY CLIENT PORT PIDFILE PASSWORD
  !verbose push
  !verbose 3
  Push `${UTILITY}`
  Push `${CLIENT}`
  Push `${PORT}`
  Push `${PIDFILE}`
  Push `${PASSWORD}`
  ${CallArtificialFunction} _TesselCheckStopBody
  !verbose pop
!macroend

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

; Sets $9 to "bad" unless the register holds a pid file name that can be one: absolute (a drive
; letter, a colon and a backslash, or \\ for a UNC path), so that SetOutPath cannot move it, and
; shorter than 1023 characters, since NSIS cuts every string at 1024 and a longer name would arrive
; cut, naming another file. SCRATCH, SCRATCH2 and SCRATCH3 are its own.
!macro _TesselCheckPidFileName NAME REGISTER SCRATCH SCRATCH2 SCRATCH3
  StrLen ${SCRATCH} ${REGISTER}
  IntCmp ${SCRATCH} 1023 _tessel_pidname_bad_${NAME} 0 _tessel_pidname_bad_${NAME}
  StrCpy ${SCRATCH} ${REGISTER} 2
  StrCmp ${SCRATCH} "\\" _tessel_pidname_good_${NAME}
  StrCpy ${SCRATCH} ${REGISTER} 2 1
  StrCmp ${SCRATCH} ":\" 0 _tessel_pidname_bad_${NAME}
  StrCpy ${SCRATCH} ${REGISTER} 1
  StrCpy ${SCRATCH2} 0
  _tessel_pidname_letter_${NAME}:
    ; Case-sensitive, one letter at a time: StrCmp would also match other letters' forms.
    StrCpy ${SCRATCH3} "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz" 1 ${SCRATCH2}
    StrCmp ${SCRATCH3} "" _tessel_pidname_bad_${NAME}
    StrCmpS ${SCRATCH3} ${SCRATCH} _tessel_pidname_good_${NAME}
    IntOp ${SCRATCH2} ${SCRATCH2} + 1
    Goto _tessel_pidname_letter_${NAME}
  _tessel_pidname_bad_${NAME}:
    StrCpy $9 bad
  _tessel_pidname_good_${NAME}:
!macroend

; Sets OUT to "absent" when the file named by the register PATH does not exist, "folder" when it
; names a folder or a name that no file can have, and "present" otherwise: also when its state cannot be had (access denied, say),
; since only "not found" shows that the server has removed it. PATH is named as the System plugin
; names registers (r3, R3, ...), OUT twice, as NSIS and as the plugin name it; ERROR is its own. NAME
; keeps its labels apart.
!macro _TesselPidFileState NAME PATH OUT SYSTEM_OUT ERROR
  System::Call 'kernel32::GetFileAttributes(t ${PATH}) i .${SYSTEM_OUT} ?e'
  Pop ${ERROR}
  IntCmp ${OUT} -1 0 _tessel_${NAME}_exists _tessel_${NAME}_exists
    StrCpy ${OUT} present
    IntCmp ${ERROR} 2 _tessel_${NAME}_absent   ; ERROR_FILE_NOT_FOUND
    IntCmp ${ERROR} 3 _tessel_${NAME}_absent   ; ERROR_PATH_NOT_FOUND
    ; ERROR_INVALID_NAME, ERROR_BAD_PATHNAME: a name (a wildcard, a control character, ...) that no
    ; file can have, which would read as present for ever: refused as a folder is.
    IntCmp ${ERROR} 123 0 +2 +2
      StrCpy ${OUT} folder
    IntCmp ${ERROR} 161 0 _tessel_${NAME}_done _tessel_${NAME}_done
      StrCpy ${OUT} folder
      Goto _tessel_${NAME}_done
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

; Sets $9 to "bad" when the text in the register TEXT (as the System plugin names it) holds a
; double quote or a control character (below 32). $6, $8, $R0 and $R1 are its own.
!macro _TesselCheckPathText NAME TEXT
  System::Call '*(&t${NSIS_MAX_STRLEN} ${TEXT}) p .R0'
  StrCpy $6 0
  _tessel_path_${NAME}:
    IntPtrOp $R1 $R0 + $6
    System::Call '*$R1(&i${NSIS_CHAR_SIZE} .r8)'
    IntOp $8 $8 & 0xFFFF
    IntCmp $8 0 _tessel_path_done_${NAME}
    IntCmp $8 0x22 _tessel_path_bad_${NAME}
    IntCmp $8 0x20 0 _tessel_path_bad_${NAME}
    IntOp $6 $6 + ${NSIS_CHAR_SIZE}
    Goto _tessel_path_${NAME}
  _tessel_path_bad_${NAME}:
    StrCpy $9 bad
  _tessel_path_done_${NAME}:
  System::Free $R0
!macroend

; Sets $9 to "bad" unless the utility would run the client $1 for the port $2 and a password of $7
; bytes: the client's ANSI form exact (an ANSI installer's bytes must be text in the code page:
; Windows would turn an invalid sequence into another character on the way), the command that the utility builds at most 255 bytes (68 of its own, the client,
; the password and the port twice; so the client also stays under the 260 bytes of a path), and
; the client ending in ".exe" or ".EXE" with neither earlier in it: the utility takes the path up
; to the first ".exe", else the first ".EXE". $6, $8, $R0, $R1 and $R2 are its own.
!macro _TesselCheckClient
  System::Alloc 4096
  Pop $R0
  StrCpy $8 0   ; a default character used
  System::Call 'kernel32::GetACP() i .r6'
!ifdef NSIS_UNICODE
  ; UTF-8 as the ANSI code page converts without loss and takes neither the flag nor the report.
  IntCmp $6 65001 0 _tessel_client_best_fit _tessel_client_best_fit
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x80, w r1, i -1, p R0, i 4096, p 0, p 0) i .r6'
    Goto _tessel_client_converted
  _tessel_client_best_fit:
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, w r1, i -1, p R0, i 4096, p 0, *i 0 r8) i .r6'
  _tessel_client_converted:
!else
  ; The bytes as text (MB_ERR_INVALID_CHARS), and that text's exact form, which the utility sees.
  System::Alloc 4096
  Pop $R1
  StrCpy $R2 $6
  System::Call 'kernel32::MultiByteToWideChar(i 0, i 8, m r1, i -1, p R1, i 2048) i .r6'
  IntCmp $6 0 _tessel_client_back
  IntCmp $R2 65001 0 _tessel_client_best_fit _tessel_client_best_fit
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x80, p R1, i -1, p R0, i 4096, p 0, p 0) i .r6'
    Goto _tessel_client_back
  _tessel_client_best_fit:
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, p R1, i -1, p R0, i 4096, p 0, *i 0 r8) i .r6'
  _tessel_client_back:
  System::Free $R1
!endif
  ; $6: the bytes with the terminator, 0 when there is no exact form.
  IntCmp $8 0 0 _tessel_client_bad _tessel_client_bad
  IntCmp $6 0 _tessel_client_bad
  IntOp $6 $6 - 1
  StrLen $8 $2
  IntOp $8 $8 * 2
  IntOp $8 $8 + $6
  IntOp $8 $8 + $7
  IntOp $8 $8 + 68
  IntCmp $8 255 0 0 _tessel_client_bad
  IntCmp $6 4 0 _tessel_client_bad
  IntOp $6 $6 - 4
  StrCpy $8 0
  _tessel_client_exe:
    IntPtrOp $R1 $R0 + $8
    System::Call '*$R1(&i4 .R2)'
    IntCmp $8 $6 _tessel_client_last
    IntCmp $R2 0x6578652E _tessel_client_bad   ; ".exe"
    IntCmp $R2 0x4558452E _tessel_client_bad   ; ".EXE"
    IntOp $8 $8 + 1
    Goto _tessel_client_exe
  _tessel_client_last:
    IntCmp $R2 0x6578652E _tessel_client_good
    IntCmp $R2 0x4558452E _tessel_client_good
  _tessel_client_bad:
    StrCpy $9 bad
  _tessel_client_good:
  System::Free $R0
!macroend

; The utility's rule for a password, applied to the zero-terminated UTF-16 text at $R0 (a buffer of
; 64 units): 1 to 63 units, whose ANSI form (written to the 64 bytes at $R1) is exact (no best-fit
; look-alike, no default character), at most 63 bytes, none of them a control character, a blank,
; a double quote or DEL. Sets $2 to "failed" otherwise; $3 to $6 are its own.
!macro _TesselCheckPassword ID
  System::Call 'kernel32::lstrlenW(p R0) i .r4'
  IntCmp $4 1 0 _tessel_check_bad_${ID}
  IntCmp $4 63 0 0 _tessel_check_bad_${ID}
  StrCpy $5 0
  System::Call 'kernel32::GetACP() i .r3'
  StrCmp $3 65001 0 _tessel_check_ansi_${ID}
    ; UTF-8 as the ANSI code page converts without loss and takes no best-fit flag.
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x80, p R0, i r4, p R1, i 63, p 0, p 0) i .r3'
    Goto _tessel_check_bytes_${ID}
  _tessel_check_ansi_${ID}:
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, p R0, i r4, p R1, i 63, p 0, *i 0 r5) i .r3'
  _tessel_check_bytes_${ID}:
  IntCmp $3 0 _tessel_check_bad_${ID}
  IntCmp $5 0 0 _tessel_check_bad_${ID} _tessel_check_bad_${ID}
  StrCpy $6 0
  _tessel_check_byte_${ID}:
    IntCmp $6 $3 _tessel_check_done_${ID}
    IntPtrOp $4 $R1 + $6
    IntOp $6 $6 + 1
    System::Call '*$4(&i1 .r4)'
    IntOp $4 $4 & 0xFF
    IntCmp $4 32 _tessel_check_bad_${ID} _tessel_check_bad_${ID}
    IntCmp $4 127 _tessel_check_bad_${ID}
    IntCmp $4 34 _tessel_check_bad_${ID} _tessel_check_byte_${ID} _tessel_check_byte_${ID}
  _tessel_check_bad_${ID}:
    StrCpy $2 failed
  _tessel_check_done_${ID}:
!macroend

; The utility's rule for a password held as NSIS text in TEXT (SYSTEM_TEXT: the same register as
; the System plugin names it; neither $2 to $6, $R0 nor $R1): _TesselCheckPassword's, its UTF-16
; form at $R0 and its ANSI form at $R1. In an ANSI installer the bytes must also read as text in the
; code page (no invalid sequence) and convert back to exactly themselves, as the utility checks.
; Sets $2 to "failed" otherwise; $3 to $6 are its own. The one check of the stop and the Save.
!macro _TesselCheckPasswordText ID TEXT SYSTEM_TEXT
  ; Longer than 63 units (or bytes, in ANSI) cannot be usable, and would not fit the buffer.
  StrLen $3 ${TEXT}
  IntCmp $3 63 0 0 _tessel_text_bad_${ID}
!if ${NSIS_CHAR_SIZE} > 1
  System::Call 'kernel32::lstrcpynW(p R0, w ${SYSTEM_TEXT}, i 64)'
!else
  ; MB_ERR_INVALID_CHARS
  System::Call 'kernel32::MultiByteToWideChar(i 0, i 8, m ${SYSTEM_TEXT}, i -1, p R0, i 64) i .r3'
  IntCmp $3 0 _tessel_text_bad_${ID}
!endif
  !insertmacro _TesselCheckPassword ${ID}
  StrCmp $2 "" 0 _tessel_text_done_${ID}
!if ${NSIS_CHAR_SIZE} == 1
  ; Byte for byte: StrCmpS compares as characters, and two forms of one character compare equal.
  System::Call 'kernel32::lstrlenA(p R1) i .r3'
  StrLen $4 ${TEXT}
  IntCmp $3 $4 0 _tessel_text_bad_${ID} _tessel_text_bad_${ID}
  System::Call 'ntdll::RtlCompareMemory(p R1, m ${SYSTEM_TEXT}, i r3) i .r4'
  IntCmp $3 $4 _tessel_text_done_${ID} _tessel_text_bad_${ID} _tessel_text_bad_${ID}
!endif
  Goto _tessel_text_done_${ID}
  _tessel_text_bad_${ID}:
    StrCpy $2 failed
  _tessel_text_done_${ID}:
!macroend

; The password's buffers: UTF-16 at $R0 (64 units), its ANSI form at $R1 (64 bytes).
!macro _TesselAllocPasswordBuffers
  System::Alloc 128
  Pop $R0
  System::Alloc 64
  Pop $R1
!macroend

!macro _TesselWipePasswordBuffers
  System::Call 'kernel32::RtlZeroMemory(p R0, i 128)'
  System::Call 'kernel32::RtlZeroMemory(p R1, i 64)'
  System::Free $R0
  System::Free $R1
!macroend
; The check's body, which the stop's calls too. Stack: password, pid file, port, client, utility
; (top first). Registers and stack kept.
!macro _TesselCheckStopBody
  Exch $4   ; password; stack: old $4, pid file, port, client, utility
  Exch
  Exch $3   ; pid file; stack: old $3, old $4, port, client, utility
  Exch 2
  Exch $2   ; port;     stack: old $2, old $4, old $3, client, utility
  Exch 3
  Exch $1   ; client;   stack: old $1, old $4, old $3, old $2, utility
  Exch 4
  Exch $0   ; utility;  stack: old $0, old $4, old $3, old $2, old $1
  Push $5
  Push $6
  Push $7
  Push $8
  Push $9
  Push $R0
  Push $R1
  Push $R2
  ; $9: "bad" once any is refused.
  StrCpy $9 ""
  !insertmacro _TesselCheckPort stop_port $2 $6
  !insertmacro _TesselCheckPidFileName stop $3 $6 $7 $8
  StrCmp $9 bad _tessel_check_done
  !insertmacro _TesselPidFileState stop_kind r3 $6 r6 $7
  StrCmp $6 folder _tessel_check_bad

  ; The password, with the check that the kept password passes; $7: the bytes of its ANSI form.
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $R2 $4
  StrCpy $2 ""
  !insertmacro _TesselAllocPasswordBuffers
  !insertmacro _TesselCheckPasswordText stop $R2 R2
  System::Call 'kernel32::lstrlenA(p R1) i .r7'
  StrCpy $8 $2
  !insertmacro _TesselWipePasswordBuffers
  StrCpy $R2 ""
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  StrCmp $8 "" 0 _tessel_check_bad

  ; The paths as the command line carries them: a double quote would end one early and move the
  ; rest (the port the client gets, say); a control character ends one for the runtime.
  !insertmacro _TesselCheckPathText stop_utility r0
  !insertmacro _TesselCheckPathText stop_client r1
  StrCmp $9 bad _tessel_check_done
  !insertmacro _TesselCheckClient
  Goto _tessel_check_done
  _tessel_check_bad:
    StrCpy $9 bad
  _tessel_check_done:
  ClearErrors
  StrCmp $9 bad 0 +2
    SetErrors
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $9
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $0
  Pop $4
  Pop $3
  Pop $2
  Pop $1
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
  !insertmacro _TesselCheckNumber stop_timeout $5 $6 0 2147483647
  StrCmp $9 bad _tessel_stop_refused
  ; The check that an installer makes at install: one code path, so that they cannot differ.
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  ${CallArtificialFunction} _TesselCheckStopBody
  IfErrors _tessel_stop_bad

  ; No pid file: no server of the product runs, and nothing may get the login.
  !insertmacro _TesselPidFileState stop_pid r3 $6 r6 $7
  StrCmp $6 absent 0 +3
    StrCpy $9 none
    Goto _tessel_stop_refused

  ; Handed over in a register: the password is never part of the call's own text.
  System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", t r4)'
  StrCpy $4 ""

  ; Started suspended in the installer's current folder, in a job of its own that ends it and the
  ; client it starts when the limit has passed (or the job's handle is closed): a client left
  ; running could stop the server long after the installer gave up. Waited for with a limit,
  ; which ExecWait has not: the utility waits for its client without one. The paths quoted, as the
  ; utility expects them when they hold blanks. Without a job nothing is started.
  StrCpy $9 failed
  System::Call 'kernel32::CreateJobObject(p 0, p 0) p .r4'
  StrCmp $4 0 _tessel_stop_no_job
  ; A JOBOBJECT_EXTENDED_LIMIT_INFORMATION, zeroed: LimitFlags after the two times.
!if ${NSIS_PTR_SIZE} > 4
  System::Alloc 144
!else
  System::Alloc 112
!endif
  Pop $R0
  System::Call '*$R0(l 0, l 0, i 0x2000)'   ; JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE
!if ${NSIS_PTR_SIZE} > 4
  System::Call 'kernel32::SetInformationJobObject(p r4, i 9, p R0, i 144) i .r6'
!else
  System::Call 'kernel32::SetInformationJobObject(p r4, i 9, p R0, i 112) i .r6'
!endif
  System::Free $R0
  IntCmp $6 0 _tessel_stop_job_closed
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
  ; CREATE_SUSPENDED: it runs only once it is in the job.
  System::Call 'kernel32::CreateProcess(p 0, t R2, p 0, p 0, i 0, i 4, p 0, p 0, p R1, p R0) i .r6'
  IntCmp $6 0 _tessel_stop_started_not
    System::Call '*$R0(p .r6, p .r7)'
    System::Call 'kernel32::AssignProcessToJobObject(p r4, p r6) i .r8'
    IntCmp $8 0 0 _tessel_stop_in_job _tessel_stop_in_job
      ; It never ran.
      System::Call 'kernel32::TerminateProcess(p r6, i 1)'
      Goto _tessel_stop_closed
    _tessel_stop_in_job:
    System::Call 'kernel32::ResumeThread(p r7) i .r8'
    IntCmp $8 -1 _tessel_stop_end_job
    System::Call 'kernel32::WaitForSingleObject(p r6, i r5) i .r8'
    ; WAIT_OBJECT_0: it ended; the time-out (or a failed wait) ends the job.
    IntCmp $8 0 0 _tessel_stop_end_job _tessel_stop_end_job
      StrCpy $8 1
      System::Call 'kernel32::GetExitCodeProcess(p r6, *i 1 r8)'
      StrCmp $8 0 0 +2
        StrCpy $9 ""
      Goto _tessel_stop_closed
    _tessel_stop_end_job:
      ; The utility and its client end; the utility is waited for, briefly, so that it has ended
      ; when the macro returns.
      System::Call 'kernel32::TerminateJobObject(p r4, i 1)'
      System::Call 'kernel32::WaitForSingleObject(p r6, i 2000)'
    _tessel_stop_closed:
    System::Call 'kernel32::CloseHandle(p r6)'
    System::Call 'kernel32::CloseHandle(p r7)'
  _tessel_stop_started_not:
  System::Free $R0
  System::Free $R1
  _tessel_stop_job_closed:
  System::Call 'kernel32::CloseHandle(p r4)'
  _tessel_stop_no_job:
  StrCpy $4 ""

  System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", p 0)'

  Goto _tessel_stop_refused
  _tessel_stop_bad:
    StrCpy $9 bad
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
  !insertmacro _TesselCheckPidFileName wait $R3 $3 $4 $5
  StrCmp $9 bad _tessel_wait_end
  !insertmacro _TesselPidFileState wait_first R3 $3 r3 $4
  StrCmp $3 folder 0 +2
    StrCpy $9 bad
  StrCmp $9 bad _tessel_wait_end

  System::Alloc 512   ; a WSADATA
  Pop $3
  System::Call 'ws2_32::WSAStartup(i 0x0202, p r3) i .r8'
  System::Free $3
  ; Without Winsock nothing can be said about the port: still answers, at once.
  StrCmp $8 0 +3
    StrCpy $9 answers
    Goto _tessel_wait_end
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
