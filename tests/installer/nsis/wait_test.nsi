; ${TesselWaitServerGone} inside a test installer: runs the cases listed in the file named by
; WAIT_TEST_CASES (four lines each: the port, the pid file and the timeout as handed to the macro,
; then "set" or "clear", the error flag before the call) and writes a line per case to the file named by
; WAIT_TEST_RESULTS:
;   errors=0|1 elapsed=<ms> registers=<each register changed> stack=same|changed
; A port "busy:<port>": <port>, whose pipe \\.\pipe\TesselMySql<port> the installer connects to
; first and holds during the call, so that its only instance is busy.
; Built Unicode (NSIS's default) or, with -DANSI, ANSI. Silent: run it with /S.
!ifdef ANSI
  Unicode false
!endif

!include "LogicLib.nsh"
!include "TesselMySqlStop.nsh"

Name "TesselWaitServerGone test"
OutFile "wait_test.exe"
RequestExecutionLevel user
SilentInstall silent

Var Cases
Var Results
Var Port
Var PidFile
Var Timeout
Var Start
Var Flag
Var Elapsed
Var Line
Var Changed
Var PipeClient

; Strips the line end that FileRead leaves.
!macro StripLineEnd VARIABLE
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

Section
  ReadEnvStr $0 WAIT_TEST_CASES
  ReadEnvStr $1 WAIT_TEST_RESULTS
  FileOpen $Cases $0 r
  FileOpen $Results $1 w
  ${Do}
    ClearErrors
    FileRead $Cases $Port
    ${IfThen} ${Errors} ${|} ${Break} ${|}
    FileRead $Cases $PidFile
    FileRead $Cases $Timeout
    FileRead $Cases $Flag
    !insertmacro StripLineEnd $Port
    !insertmacro StripLineEnd $PidFile
    !insertmacro StripLineEnd $Timeout
    !insertmacro StripLineEnd $Flag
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

    StrCpy $PipeClient ""
    StrCpy $Line $Port 5
    ${If} $Line == "busy:"
      StrCpy $Port $Port "" 5
      ; GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING
      System::Call 'kernel32::CreateFile(t "\\.\pipe\TesselMySql$Port", i 0xC0000000, i 0, p 0, i 3, i 0, p 0) p .s'
      Pop $PipeClient
    ${EndIf}

    ; The arguments in registers that the macro itself uses, swapped.
    StrCpy $0 $Timeout
    StrCpy $1 $Port
    StrCpy $2 $PidFile
    StrCpy $3 sentinel-3
    StrCpy $4 sentinel-4
    StrCpy $5 sentinel-5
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
    ${TesselWaitServerGone} $1 $2 $0
    StrCpy $Line "errors=0"
    IfErrors 0 +2
      StrCpy $Line "errors=1"
    System::Call 'kernel32::GetTickCount() i .s'
    Pop $Elapsed
    ${If} $PipeClient != ""
      ${If} $PipeClient = -1
        StrCpy $Line "$Line pipe-not-connected"
      ${Else}
        System::Call 'kernel32::CloseHandle(p $PipeClient)'
      ${EndIf}
    ${EndIf}
    IntOp $Elapsed $Elapsed - $Start
    StrCpy $Line "$Line elapsed=$Elapsed"
    StrCpy $Changed ""
    ${If} $0 S!= $Timeout
      StrCpy $Changed "$Changed 0"
    ${EndIf}
    ${If} $1 S!= $Port
      StrCpy $Changed "$Changed 1"
    ${EndIf}
    ${If} $2 S!= $PidFile
      StrCpy $Changed "$Changed 2"
    ${EndIf}
    !insertmacro ExpectRegister $3 3
    !insertmacro ExpectRegister $4 4
    !insertmacro ExpectRegister $5 5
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
SectionEnd
