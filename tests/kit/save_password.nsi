; The test kit's save_password.exe: keeps a password with TesselMySqlStopPassword.nsh's
; TesselSavePassword, for kept_password_key_tests to watch on a real Windows.
;
;   save_password.exe /S /KEY=<key below HKLM> /PASSWORD=<password> /INSTALLATION=<folder>
;
; Exit status 0 when the Save succeeded, 1 when it failed. No value may hold " /".
Unicode true

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TesselMySqlStopPassword.nsh"

Name "TesselMySqlStop test kit: save a password"
OutFile "save_password.exe"
RequestExecutionLevel admin
SilentInstall silent

Section
  ${GetParameters} $0
  ${GetOptions} $0 "/KEY=" $1
  ${GetOptions} $0 "/PASSWORD=" $2
  ${GetOptions} $0 "/INSTALLATION=" $3
  ClearErrors
  ${TesselSavePassword} $1 $2 $3
  ${If} ${Errors}
    SetErrorLevel 1
  ${EndIf}
SectionEnd
