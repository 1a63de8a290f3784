; An installer for a product that runs its own MySQL server instance, with TesselMySqlStop.exe
; installed beside the product. Its uninstaller stops the server before it removes the files.
;
; Build it here, with TesselMySqlStop.exe in the folder above (as in the release zip):
;   makensis example.nsi
; Install:
;   TesselExampleSetup.exe [/S] [/PORT=<the instance's port>] [/D=<install folder>]
; Uninstall, started with the password of the tesadm account in TESSEL_ADMIN_PASSWORD, as the
; product starts TesselMySqlStop.exe itself:
;   "<install folder>\uninstall.exe" [/S]

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TesselMySqlStop.nsh"

Name "Tessel Example Product"
OutFile "TesselExampleSetup.exe"
InstallDir "$PROGRAMFILES\Tessel Example Product"
RequestExecutionLevel admin

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var AdminPassword

Section "Product"
  SetOutPath "$INSTDIR"
  ; The product's own files, its MySQL server among them, are installed here too; the server's
  ; admin client is then $INSTDIR\MySQL\bin\mysqladmin.exe.
  File "..\TesselMySqlStop.exe"

  ; The instance's port, kept for the uninstaller.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PORT=" $1
  ${If} ${Errors}
  ${OrIf} $1 == ""
    StrCpy $1 3306
  ${EndIf}
  WriteINIStr "$INSTDIR\product.ini" "Server" "Port" $1

  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Function un.onInit
  ; Taken out of the environment at once: nothing else the uninstaller starts may inherit it. The
  ; macro puts it back for the utility alone.
  ClearErrors
  ReadEnvStr $AdminPassword TESSEL_ADMIN_PASSWORD
  ${If} ${Errors}
    ; Without it the server cannot be stopped, and its files must not go while it runs. (An
    ; uninstaller that Windows elevates gets a new environment: the caller must be elevated already.)
    MessageBox MB_ICONSTOP "TESSEL_ADMIN_PASSWORD is not set: the server cannot be stopped, and nothing is uninstalled." /SD IDOK
    Abort
  ${EndIf}
  System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", p 0)'
FunctionEnd

Section "Uninstall"
  ; The server first: its files cannot go while it runs.
  ReadINIStr $1 "$INSTDIR\product.ini" "Server" "Port"
  ${TesselStopServer} "$INSTDIR\TesselMySqlStop.exe" "$INSTDIR\MySQL\bin\mysqladmin.exe" $1 $AdminPassword
  ${If} ${Errors}
    DetailPrint "TesselMySqlStop.exe could not be started: the server may still be running."
  ${EndIf}
  StrCpy $AdminPassword ""

  Delete "$INSTDIR\TesselMySqlStop.exe"
  Delete "$INSTDIR\product.ini"
  Delete "$INSTDIR\uninstall.exe"
  ; Out of the folder, so that it can be removed.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
SectionEnd
