; The kept password's macros of TesselMySqlStopPassword.nsh inside a test installer: runs the cases of a
; file and writes one line per case. Built Unicode (NSIS's default) or, with -DANSI, ANSI.
;
; PASSWORD_TEST_CASES names the cases: four lines each (UTF-16LE with a BOM for the Unicode build,
; the ANSI code page's bytes for the ANSI build):
;   new | save | load | forget | exec | draw
;                                       the operation (draw: TesselNewPassword PASSWORD times, the
;                                       passwords to the file KEY, one a line)
;   KEY                                 (exec: a program, run with ExecWait; save: KEY or
;                                       KEY|INSTALLATION, the installation "C:\Tessel Test" when
;                                       not given)
;   PASSWORD                            save: the password; load: the one expected; exec: the
;                                       program's arguments
;   set | clear                         the error flag before the call
; PASSWORD_TEST_RESULTS names the file of results, one line a case:
;   <op> errors=0|1 registers=<each register changed> stack=same|changed [value=<new password>]
;        [match=0|1 empty=0|1 (load)] [code=<exit status> (exec)] [failures=<n> (draw)]
; PASSWORD_TEST_DETAILS names the file that gets the installer's details, line by line. With
; PASSWORD_TEST_UNINSTALLER set, the installer writes its uninstaller there, which runs the cases
; in the same way.
; The registers hold the macros' arguments: the key in $1, the password in $0 and the installation
; in $2 for save, the key in $0 for load and forget; the result goes to $1 (load) or $2 (new).
!ifdef ANSI
  Unicode false
!endif

!include "LogicLib.nsh"
!include "TesselMySqlStopPassword.nsh"

Name "TesselMySqlStopPassword.nsh test"
OutFile "password_test.exe"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
Page instfiles
UninstPage instfiles

Var Cases
Var Results
Var Operation
Var Key
Var Argument
Var Flag
Var Line
Var Installation
Var Drawn
Var Drawing
Var Failures
Var Changed
Var End

!define LVM_GETITEMCOUNT 0x1004
!ifdef NSIS_UNICODE
  !define LVM_GETITEMTEXT 0x1073
!else
  !define LVM_GETITEMTEXT 0x102D
!endif

; One line of the cases without its line end; $End is 1 at the end of the file.
!macro ReadCaseLine VAR
  ClearErrors
!ifdef NSIS_UNICODE
  FileReadUTF16LE $Cases ${VAR}
!else
  FileRead $Cases ${VAR}
!endif
  StrCpy $End 0
  IfErrors 0 +2
    StrCpy $End 1
  ${If} $End == 0
    ${Do}
      StrCpy $R9 ${VAR} 1 -1
      ${If} $R9 == "$\n"
      ${OrIf} $R9 == "$\r"
        StrCpy ${VAR} ${VAR} -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
  ${EndIf}
!macroend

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

; The registers after a call: those named in SKIP hold results and are left out.
!macro ExpectRegisters V0 V1 V2
  StrCpy $Changed ""
  !insertmacro ExpectRegister $0 `${V0}`
  !insertmacro ExpectRegister $1 `${V1}`
  !insertmacro ExpectRegister $2 `${V2}`
  !insertmacro ExpectRegister $3 sentinel-3
  !insertmacro ExpectRegister $4 sentinel-4
  !insertmacro ExpectRegister $5 sentinel-5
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
!macroend

!macro SetFlag
  ClearErrors
  ${If} $Flag == set
    SetErrors
  ${EndIf}
!macroend

!macro TakeFlag
  StrCpy $Line "$Operation errors=0"
  IfErrors 0 +2
    StrCpy $Line "$Operation errors=1"
!macroend

!macro TakeStack
  Pop $R9
  ${If} $R9 S== "stack-sentinel"
    StrCpy $Line "$Line registers=$Changed stack=same"
  ${Else}
    StrCpy $Line "$Line registers=$Changed stack=changed"
  ${EndIf}
!macroend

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

!macro RunCases PREFIX
  ReadEnvStr $R0 PASSWORD_TEST_CASES
  ReadEnvStr $R1 PASSWORD_TEST_RESULTS
  FileOpen $Cases $R0 r
!ifdef NSIS_UNICODE
  FileReadWord $Cases $R2   ; the BOM
!endif
  FileOpen $Results $R1 w
  ${Do}
    !insertmacro ReadCaseLine $Operation
    ${If} $End == 1
      ${Break}
    ${EndIf}
    !insertmacro ReadCaseLine $Key
    !insertmacro ReadCaseLine $Argument
    !insertmacro ReadCaseLine $Flag
    !insertmacro SetRegisters
    Push "stack-sentinel"
    ${Select} $Operation
      ${Case} new
        !insertmacro SetFlag
        ${TesselNewPassword} $2
        !insertmacro TakeFlag
        StrCpy $Line "$Line value=$2"
        !insertmacro ExpectRegisters sentinel-0 sentinel-1 $2
        !insertmacro TakeStack
      ${Case} save
        StrCpy $Installation "C:\Tessel Test"
        StrCpy $R9 0
        ${Do}
          StrCpy $R8 $Key 1 $R9
          ${If} $R8 == ""
            ${Break}
          ${ElseIf} $R8 == "|"
            IntOp $R8 $R9 + 1
            StrCpy $Installation $Key "" $R8
            StrCpy $Key $Key $R9
            ${Break}
          ${EndIf}
          IntOp $R9 $R9 + 1
        ${Loop}
        StrCpy $R8 sentinel-R8
        StrCpy $R9 sentinel-R9
        StrCpy $1 $Key
        StrCpy $0 $Argument
        StrCpy $2 $Installation
        !insertmacro SetFlag
        ${TesselSavePassword} $1 $0 $2
        !insertmacro TakeFlag
        !insertmacro ExpectRegisters $Argument $Key $Installation
        !insertmacro TakeStack
      ${Case} draw
        FileOpen $Drawing $Key w
        StrCpy $Drawn 0
        StrCpy $Failures 0
        ${While} $Drawn < $Argument
          ${TesselNewPassword} $2
          IfErrors 0 +2
            IntOp $Failures $Failures + 1
          FileWrite $Drawing "$2$\r$\n"
          IntOp $Drawn $Drawn + 1
        ${EndWhile}
        FileClose $Drawing
        StrCpy $Line "$Operation failures=$Failures"
        !insertmacro ExpectRegisters sentinel-0 sentinel-1 $2
        !insertmacro TakeStack
      ${Case} load
        StrCpy $0 $Key
        !insertmacro SetFlag
        ${TesselLoadPassword} $0 $1
        !insertmacro TakeFlag
        ${If} $1 S== $Argument
          StrCpy $Line "$Line match=1"
        ${Else}
          StrCpy $Line "$Line match=0"
        ${EndIf}
        ${If} $1 == ""
          StrCpy $Line "$Line empty=1"
        ${Else}
          StrCpy $Line "$Line empty=0"
        ${EndIf}
        !insertmacro ExpectRegisters $Key $1 sentinel-2
        !insertmacro TakeStack
      ${Case} forget
        StrCpy $0 $Key
        !insertmacro SetFlag
        ${TesselForgetPassword} $0
        !insertmacro TakeFlag
        !insertmacro ExpectRegisters $Key sentinel-1 sentinel-2
        !insertmacro TakeStack
      ${Case} exec
        Pop $R9
        ExecWait `"$Key" $Argument` $R9
        StrCpy $Line "exec code=$R9"
      ${CaseElse}
        Pop $R9
        StrCpy $Line "unknown operation $Operation"
    ${EndSelect}
    FileWrite $Results "$Line$\r$\n"
  ${Loop}
  FileClose $Cases
  FileClose $Results
  ReadEnvStr $R0 PASSWORD_TEST_DETAILS
  Push $R0
  Call ${PREFIX}WriteDetails
  SetAutoClose true
!macroend

Section "Cases"
  !insertmacro RunCases ""
  ReadEnvStr $R0 PASSWORD_TEST_UNINSTALLER
  ${If} $R0 != ""
    WriteUninstaller $R0
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro RunCases "un."
SectionEnd
