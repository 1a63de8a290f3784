; TesselMySqlStop.nsh inside a test installer and its uninstaller: each section calls the macro once
; and writes down what it left behind. Built Unicode (NSIS's default) or, with -DANSI, ANSI.
;
; Settings come from the environment: HEADER_TEST_UTILITY, HEADER_TEST_CLIENT, HEADER_TEST_PORT,
; HEADER_TEST_PIDFILE, HEADER_TEST_PASSWORD and HEADER_TEST_TIMEOUT are handed to the macro, with the
; error flag set before it when HEADER_TEST_FLAG is "set" (cleared otherwise); HEADER_TEST_FOLDER is
; the folder the uninstaller is written to, and where each section writes (as install-* or uninstall-*):
;   -results.txt  errors=0|1 after the macro, registers=<each register changed> (empty: none),
;                 stack=same|changed, variable=absent|present (TESSEL_ADMIN_PASSWORD afterwards)
;   -client.txt   the record of the stand-in client when the utility started it
;   -later.txt    its record when this installer started it directly, after the macro
;   -details.txt  the installer's details, line by line
; Runs with its window (the details exist only there) and closes it at the end.
!ifdef ANSI
  Unicode false
!endif

!include "LogicLib.nsh"
!include "TesselMySqlStop.nsh"

Name "TesselMySqlStop.nsh test"
OutFile "header_test.exe"
RequestExecutionLevel user
ShowInstDetails show
ShowUninstDetails show
Page instfiles
UninstPage instfiles

Var Folder
Var Utility
Var Client
Var Port
Var PidFile
Var Password
Var Timeout
Var Flag
Var Results
Var Changed

!define LVM_GETITEMCOUNT 0x1004
!ifdef NSIS_UNICODE
  !define LVM_GETITEMTEXT 0x1073
!else
  !define LVM_GETITEMTEXT 0x102D
!endif

!macro SetEnvironment NAME VALUE
  System::Call 'kernel32::SetEnvironmentVariable(t "${NAME}", t "${VALUE}")'
!macroend

; Every register the caller has, each with a value of its own.
!macro SetRegisters
  StrCpy $0 sentinel-0
  StrCpy $1 sentinel-1
  StrCpy $2 sentinel-2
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
  StrCpy $R4 sentinel-R4
  StrCpy $R5 sentinel-R5
  StrCpy $R6 sentinel-R6
  StrCpy $R7 sentinel-R7
  StrCpy $R8 sentinel-R8
  StrCpy $R9 sentinel-R9
!macroend

!macro ExpectRegister REGISTER VALUE
  ${If} ${REGISTER} S!= `${VALUE}`
    StrCpy $Changed "$Changed ${REGISTER}"
  ${EndIf}
!macroend

!macro RunCase PREFIX SECTION
  ReadEnvStr $Folder HEADER_TEST_FOLDER
  ReadEnvStr $Utility HEADER_TEST_UTILITY
  ReadEnvStr $Client HEADER_TEST_CLIENT
  ReadEnvStr $Port HEADER_TEST_PORT
  ReadEnvStr $PidFile HEADER_TEST_PIDFILE
  ReadEnvStr $Password HEADER_TEST_PASSWORD
  ReadEnvStr $Timeout HEADER_TEST_TIMEOUT
  ReadEnvStr $Flag HEADER_TEST_FLAG
  !insertmacro SetEnvironment FAKE_ADMIN_RECORD "$Folder\${SECTION}-client.txt"

  ; The values in registers that the macro itself uses, in an order that a careless copy into them
  ; would mix up.
  !insertmacro SetRegisters
  StrCpy $5 $Utility
  StrCpy $4 $Client
  StrCpy $3 $Port
  StrCpy $2 $PidFile
  StrCpy $1 $Password
  StrCpy $0 $Timeout
  Push "stack-sentinel"
  ClearErrors
  StrCmp $Flag "set" 0 +2
    SetErrors
  ${TesselStopServer} $5 $4 $3 $2 $1 $0
  StrCpy $Results "errors=0"
  IfErrors 0 +2
    StrCpy $Results "errors=1"

  StrCpy $Changed ""
  !insertmacro ExpectRegister $0 $Timeout
  !insertmacro ExpectRegister $1 $Password
  !insertmacro ExpectRegister $2 $PidFile
  !insertmacro ExpectRegister $3 $Port
  !insertmacro ExpectRegister $4 $Client
  !insertmacro ExpectRegister $5 $Utility
  !insertmacro ExpectRegister $6 sentinel-6
  !insertmacro ExpectRegister $7 sentinel-7
  !insertmacro ExpectRegister $8 sentinel-8
  !insertmacro ExpectRegister $9 sentinel-9
  !insertmacro ExpectRegister $R0 sentinel-R0
  !insertmacro ExpectRegister $R1 sentinel-R1
  !insertmacro ExpectRegister $R2 sentinel-R2
  !insertmacro ExpectRegister $R3 sentinel-R3
  !insertmacro ExpectRegister $R4 sentinel-R4
  !insertmacro ExpectRegister $R5 sentinel-R5
  !insertmacro ExpectRegister $R6 sentinel-R6
  !insertmacro ExpectRegister $R7 sentinel-R7
  !insertmacro ExpectRegister $R8 sentinel-R8
  !insertmacro ExpectRegister $R9 sentinel-R9
  StrCpy $Results "$Results$\r$\nregisters=$Changed"

  Pop $R0
  ${If} $R0 S== "stack-sentinel"
    StrCpy $Results "$Results$\r$\nstack=same"
  ${Else}
    StrCpy $Results "$Results$\r$\nstack=changed"
  ${EndIf}

  ClearErrors
  ReadEnvStr $R0 TESSEL_ADMIN_PASSWORD
  ${If} ${Errors}
    StrCpy $Results "$Results$\r$\nvariable=absent"
  ${Else}
    StrCpy $Results "$Results$\r$\nvariable=present"
  ${EndIf}

  ; A program started after the macro: the stand-in client records whether the variable reached it.
  !insertmacro SetEnvironment FAKE_ADMIN_RECORD "$Folder\${SECTION}-later.txt"
  ExecWait `"$Client"`

  FileOpen $R0 "$Folder\${SECTION}-results.txt" w
  FileWrite $R0 "$Results$\r$\n"
  FileClose $R0
  Push "$Folder\${SECTION}-details.txt"
  Call ${PREFIX}WriteDetails
  SetAutoClose true
!macroend

; Writes each line of the details list to the file named on the stack.
!macro WriteDetailsFunction PREFIX
  Function ${PREFIX}WriteDetails
    Pop $5
    FindWindow $0 "#32770" "" $HWNDPARENT
    GetDlgItem $0 $0 1016
    FileOpen $5 $5 w
    SendMessage $0 ${LVM_GETITEMCOUNT} 0 0 $6
    System::Call '*(&t${NSIS_MAX_STRLEN})p.r3'
    System::Call '*(i, i, i, i, i, p, i, i, i) p (0, 0, 0, 0, 0, r3, ${NSIS_MAX_STRLEN}) .r1'
    StrCpy $2 0
    ${While} $2 < $6
      System::Call 'user32::SendMessage(p r0, i ${LVM_GETITEMTEXT}, p r2, p r1)'
      System::Call '*$3(&t${NSIS_MAX_STRLEN} .r4)'
      FileWrite $5 "$4$\r$\n"
      IntOp $2 $2 + 1
    ${EndWhile}
    FileClose $5
    System::Free $1
    System::Free $3
  FunctionEnd
!macroend
!insertmacro WriteDetailsFunction ""
!insertmacro WriteDetailsFunction "un."

Section "Install"
  !insertmacro RunCase "" install
  WriteUninstaller "$Folder\header_test_uninstall.exe"
SectionEnd

Section "Uninstall"
  !insertmacro RunCase "un." uninstall
SectionEnd
