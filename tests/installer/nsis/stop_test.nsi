; ${TesselStopServer} inside a test installer: runs the cases listed in the file named by
; STOP_TEST_CASES (seven lines each: the client, "fake" or "tcp", which STOP_TEST_FAKE_CLIENT or
; STOP_TEST_TCP_CLIENT names; the port, the pid file, the password and the timeout as handed to the
; macro; the stand-in client's FAKE_ADMIN_SLEEP_MS; "set" or "clear", the error flag before the
; call). The utility is STOP_TEST_UTILITY. Case N's client records to STOP_TEST_FOLDER\client-N.txt,
; and a line per case goes to STOP_TEST_FOLDER\results.txt:
;   errors=0|1 elapsed=<ms> variable=absent|present registers=<each register changed> stack=same|changed
; Before each stop, ${TesselCheckStop} with the same arguments (but the timeout), once with the
; error flag set and once clear before it, its client recording to STOP_TEST_FOLDER\check-N.txt;
; a line per case to STOP_TEST_FOLDER\checks.txt:
;   check set|clear set|clear registers=<each register changed, and "stack" when it changed>
; Built Unicode (its cases file is then UTF-16LE) or, with -DANSI, ANSI. Silent: run it with /S.
!ifdef ANSI
  Unicode false
!endif

!include "LogicLib.nsh"
!include "TesselMySqlStop.nsh"

Name "TesselStopServer test"
OutFile "stop_test.exe"
RequestExecutionLevel user
SilentInstall silent

Var Cases
Var Results
Var Folder
Var Utility
Var Client
Var Port
Var PidFile
Var Password
Var Timeout
Var Sleep
Var Flag
Var Case
Var Start
Var Line
Var Changed
Var Checks
Var Pass

!macro ReadCaseLine VARIABLE
!ifdef NSIS_UNICODE
  FileReadUTF16LE $Cases ${VARIABLE}
!else
  FileRead $Cases ${VARIABLE}
!endif
  ; Only the line end goes: a password may end in other control characters.
  ${Do}
    StrCpy $Line ${VARIABLE} 1 -1
    ${If} $Line == "$\n"
    ${OrIf} $Line == "$\r"
      StrCpy ${VARIABLE} ${VARIABLE} -1
    ${Else}
      ${Break}
    ${EndIf}
  ${Loop}
!macroend

!macro ExpectRegister REGISTER NAME
  ${If} ${REGISTER} S!= "sentinel-${NAME}"
    StrCpy $Changed "$Changed ${NAME}"
  ${EndIf}
!macroend

!macro ExpectValue REGISTER NAME VALUE
  ${If} ${REGISTER} S!= ${VALUE}
    StrCpy $Changed "$Changed ${NAME}"
  ${EndIf}
!macroend

Section
  ReadEnvStr $Folder STOP_TEST_FOLDER
  FileOpen $Cases "$Folder\cases.txt" r
  FileOpen $Results "$Folder\results.txt" w
  FileOpen $Checks "$Folder\checks.txt" w
  StrCpy $Case 0
  ${Do}
    ClearErrors
    !insertmacro ReadCaseLine $Client
    ${IfThen} ${Errors} ${|} ${Break} ${|}
    !insertmacro ReadCaseLine $Port
    !insertmacro ReadCaseLine $PidFile
    !insertmacro ReadCaseLine $Password
    !insertmacro ReadCaseLine $Timeout
    !insertmacro ReadCaseLine $Sleep
    !insertmacro ReadCaseLine $Flag
    IntOp $Case $Case + 1
    ; A client "utility:<path>": the fake client, started by the utility at <path>.
    ReadEnvStr $Utility STOP_TEST_UTILITY
    StrCpy $Line $Client 8
    ${If} $Line == "utility:"
      StrCpy $Utility $Client "" 8
      StrCpy $Client fake
    ${EndIf}
    ; Any other client than "tcp" and "fake" is the client's path itself.
    ${If} $Client == "tcp"
      ReadEnvStr $Client STOP_TEST_TCP_CLIENT
    ${ElseIf} $Client == "fake"
      ReadEnvStr $Client STOP_TEST_FAKE_CLIENT
    ${EndIf}
    ; A pid file "pad:NNNN:<path>": <path> with "\x" added up to NNNN characters, longer than a case
    ; line can be.
    StrCpy $Line $PidFile 4
    ${If} $Line == "pad:"
      StrCpy $Line $PidFile 4 4
      StrCpy $PidFile $PidFile "" 9
      ${Do}
        StrLen $Changed $PidFile
        ${IfThen} $Changed >= $Line ${|} ${Break} ${|}
        StrCpy $PidFile "$PidFile\x"
      ${Loop}
      StrCpy $PidFile $PidFile $Line
    ${EndIf}
    System::Call 'kernel32::SetEnvironmentVariable(t "FAKE_ADMIN_SLEEP_MS", t "$Sleep")'

    ; The check, which must start nothing: a client would record to check-N.txt.
    System::Call 'kernel32::SetEnvironmentVariable(t "FAKE_ADMIN_RECORD", t "$Folder\check-$Case.txt")'
    StrCpy $Line "check"
    StrCpy $Changed ""
    StrCpy $Pass 0
    ${Do}
      StrCpy $5 $Utility
      StrCpy $4 $Client
      StrCpy $3 $Port
      StrCpy $2 $PidFile
      StrCpy $1 $Password
      StrCpy $0 sentinel-0
      StrCpy $6 sentinel-6
      StrCpy $7 sentinel-7
      StrCpy $8 sentinel-8
      StrCpy $9 sentinel-9
      StrCpy $R0 sentinel-R0
      StrCpy $R1 sentinel-R1
      StrCpy $R2 sentinel-R2
      StrCpy $R3 sentinel-R3
      StrCpy $R9 sentinel-R9
      Push "stack-sentinel"
      ClearErrors
      StrCmp $Pass 0 0 +2
        SetErrors
      ${TesselCheckStop} $5 $4 $3 $2 $1
      IfErrors 0 +3
        StrCpy $Line "$Line set"
        Goto +2
        StrCpy $Line "$Line clear"
      !insertmacro ExpectRegister $0 0
      !insertmacro ExpectValue $1 1 $Password
      !insertmacro ExpectValue $2 2 $PidFile
      !insertmacro ExpectValue $3 3 $Port
      !insertmacro ExpectValue $4 4 $Client
      !insertmacro ExpectValue $5 5 $Utility
      !insertmacro ExpectRegister $6 6
      !insertmacro ExpectRegister $7 7
      !insertmacro ExpectRegister $8 8
      !insertmacro ExpectRegister $9 9
      !insertmacro ExpectRegister $R0 R0
      !insertmacro ExpectRegister $R1 R1
      !insertmacro ExpectRegister $R2 R2
      !insertmacro ExpectRegister $R3 R3
      !insertmacro ExpectRegister $R9 R9
      Pop $0
      ${If} $0 S!= "stack-sentinel"
        StrCpy $Changed "$Changed stack"
      ${EndIf}
      IntOp $Pass $Pass + 1
    ${LoopUntil} $Pass >= 2
    FileWrite $Checks "$Line registers=$Changed$\r$\n"

    System::Call 'kernel32::SetEnvironmentVariable(t "FAKE_ADMIN_RECORD", t "$Folder\client-$Case.txt")'

    ; The arguments in registers that the macro itself uses, in the opposite order.
    StrCpy $5 $Utility
    StrCpy $4 $Client
    StrCpy $3 $Port
    StrCpy $2 $PidFile
    StrCpy $1 $Password
    StrCpy $0 $Timeout
    StrCpy $6 sentinel-6
    StrCpy $7 sentinel-7
    StrCpy $8 sentinel-8
    StrCpy $9 sentinel-9
    StrCpy $R0 sentinel-R0
    StrCpy $R1 sentinel-R1
    StrCpy $R2 sentinel-R2
    StrCpy $R3 sentinel-R3
    StrCpy $R9 sentinel-R9
    System::Call 'kernel32::GetTickCount() i .s'
    Pop $Start
    Push "stack-sentinel"
    ClearErrors
    StrCmp $Flag "set" 0 +2
      SetErrors
    ${TesselStopServer} $5 $4 $3 $2 $1 $0
    StrCpy $Line "errors=0"
    IfErrors 0 +2
      StrCpy $Line "errors=1"
    System::Call 'kernel32::GetTickCount() i .s'
    Pop $Changed
    IntOp $Changed $Changed - $Start
    StrCpy $Line "$Line elapsed=$Changed"
    ClearErrors
    ReadEnvStr $Changed TESSEL_ADMIN_PASSWORD
    ${If} ${Errors}
      StrCpy $Line "$Line variable=absent"
    ${Else}
      StrCpy $Line "$Line variable=present"
    ${EndIf}
    StrCpy $Changed ""
    !insertmacro ExpectValue $0 0 $Timeout
    !insertmacro ExpectValue $1 1 $Password
    !insertmacro ExpectValue $2 2 $PidFile
    !insertmacro ExpectValue $3 3 $Port
    !insertmacro ExpectValue $4 4 $Client
    !insertmacro ExpectValue $5 5 $Utility
    !insertmacro ExpectRegister $6 6
    !insertmacro ExpectRegister $7 7
    !insertmacro ExpectRegister $8 8
    !insertmacro ExpectRegister $9 9
    !insertmacro ExpectRegister $R0 R0
    !insertmacro ExpectRegister $R1 R1
    !insertmacro ExpectRegister $R2 R2
    !insertmacro ExpectRegister $R3 R3
    !insertmacro ExpectRegister $R9 R9
    FileWrite $Results "$Line registers=$Changed"
    Pop $Changed
    ${If} $Changed S== "stack-sentinel"
      FileWrite $Results " stack=same$\r$\n"
    ${Else}
      FileWrite $Results " stack=changed$\r$\n"
    ${EndIf}
  ${Loop}
  FileClose $Cases
  FileClose $Results
  FileClose $Checks
SectionEnd
