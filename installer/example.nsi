; An installer for a product that runs its own MySQL server instance, with TesselMySqlStop.exe
; installed beside the product. Its uninstaller stops the server before it removes the files.
;
; Build it here, with TesselMySqlStop.exe in the folder above (as in the release zip):
;   makensis example.nsi
; Install:
;   TesselExampleSetup.exe [/S] [/PORT=<the instance's port>] [/D=<install folder>]
; Uninstall, started with the password of the tesadm account in TESSEL_ADMIN_PASSWORD, as the
; product starts TesselMySqlStop.exe itself:
;   "<install folder>\uninstall.exe" /S _?=<install folder>
; With _?= the uninstaller runs in place, and its caller waits for it and gets its exit status;
; it cannot remove itself or its folder then, which the caller removes afterwards. Without _?= it
; copies itself to the temporary folder, starts the copy and returns at once, before anything is done.
;
; The uninstaller stops the server, waits until it is gone and only then removes the files. It
; exits with 0 when it removed them, 2 when TESSEL_ADMIN_PASSWORD is missing or empty (nothing
; started, nothing removed) and 3 when the server still answers after the wait (nothing removed).
; The wait's limit, in milliseconds, is TESSEL_WAIT_MS: makensis -DTESSEL_WAIT_MS=60000 example.nsi

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TesselMySqlStop.nsh"

; How long the uninstaller waits for the server to end after the stop, in milliseconds.
!ifndef TESSEL_WAIT_MS
  !define TESSEL_WAIT_MS 30000
!endif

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
  ReadEnvStr $AdminPassword TESSEL_ADMIN_PASSWORD
  System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", p 0)'
  ; Missing or empty: ReadEnvStr gives "" for both, and reports no error for an empty variable.
  ; Without a password the server cannot be stopped, and its files must not go while it runs. (An
  ; uninstaller that Windows elevates gets a new environment: the caller must be elevated already.)
  ${If} $AdminPassword == ""
    MessageBox MB_ICONSTOP "TESSEL_ADMIN_PASSWORD is not set or empty: the server cannot be stopped, and nothing is uninstalled." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; The server first: its files cannot go while it runs.
  ReadINIStr $1 "$INSTDIR\product.ini" "Server" "Port"
  ${TesselStopServer} "$INSTDIR\TesselMySqlStop.exe" "$INSTDIR\MySQL\bin\mysqladmin.exe" $1 $AdminPassword
  ${If} ${Errors}
    DetailPrint "TesselMySqlStop.exe could not be started or failed: the server may still be running."
  ${EndIf}
  StrCpy $AdminPassword ""

  ; The utility's status does not tell a stopped server from a refused login: only the server's
  ; going does. A wrong password, a missing utility or a server that is slow to end all leave it
  ; answering here.
  DetailPrint "Waiting up to ${TESSEL_WAIT_MS} ms for the server on port $1 to end..."
  ${TesselWaitServerGone} $1 ${TESSEL_WAIT_MS}
  ${If} ${Errors}
    DetailPrint "The server on port $1 still answers (or the port is not valid): nothing is uninstalled."
    MessageBox MB_ICONSTOP "The product's server on port $1 is still running, so nothing was uninstalled. Check the tesadm password in TESSEL_ADMIN_PASSWORD, stop the server, and run the uninstaller again." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}

  Delete "$INSTDIR\TesselMySqlStop.exe"
  Delete "$INSTDIR\product.ini"
  Delete "$INSTDIR\uninstall.exe"
  ; Out of the folder, so that it can be removed.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
SectionEnd
