; An installer for a product that runs its own MySQL server instance, with TesselMySqlStop.exe
; installed beside the product. Its uninstaller stops the server, and removes the files only once
; the server has ended.
;
; Build it here, with TesselMySqlStop.exe in the folder above (as in the release zip):
;   makensis example.nsi
; Install:
;   TesselExampleSetup.exe [/S] [/PORT=<the instance's port>] [/PIDFILE=<its pid file>] [/D=<install folder>]
; The pid file defaults to <install folder>\MySQL\data\mysqld.pid. The install refuses a folder whose
; name does not convert exactly into the ANSI code page: the utility could not start the client there.
; Uninstall, started with the password of the tesadm account in TESSEL_ADMIN_PASSWORD, as the
; product starts TesselMySqlStop.exe itself:
;   "<install folder>\uninstall.exe" /S _?=<install folder>
; With _?= the uninstaller runs in place, and its caller waits for it and gets its exit status;
; it cannot remove itself or its folder then, which the caller removes afterwards. Without _?= it
; copies itself to the temporary folder, starts the copy and returns at once, before anything is done.
;
; The uninstaller stops the server, waits until it has ended (its pid file gone, and nothing
; answering on its port or pipe) and only then removes the files. It exits with 0 when it removed
; them; 2 when TESSEL_ADMIN_PASSWORD is missing or empty, or (in an ANSI build) holds a character
; that the ANSI code page cannot hold exactly (nothing started, nothing removed); and 3 when nothing
; was removed because the server still runs: it still answers after the wait, its pid file is still
; there, the utility did not end within the limit, or product.ini names no port or no pid file.
; The limit, in milliseconds, for the stop and for the wait: TESSEL_WAIT_MS, as in
;   makensis -DTESSEL_WAIT_MS=60000 example.nsi
;
; Build installers Unicode: an ANSI build receives a password or a folder name that the code page
; lacks as its best-fit look-alike, another text than the caller's.
Unicode true

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TesselMySqlStop.nsh"

; How long the uninstaller waits for the utility, and then for the server to end, in milliseconds.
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
Var Port
Var PidFile

; Leaves "exact" on the stack when the text on the stack converts into the ANSI code page and back
; unchanged (no best-fit look-alike, no default character), as the utility checks its own command
; line, and "inexact" otherwise. Registers kept.
Function ExactInAnsi
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $5 inexact
  System::Alloc 4096   ; the ANSI form: at most 3 bytes a UTF-16 unit, in UTF-8
  Pop $1
  System::Alloc 2048   ; the text back in UTF-16
  Pop $2
  StrCpy $4 0
  System::Call 'kernel32::GetACP() i .r3'
  ${If} $3 = 65001
    ; UTF-8 takes neither the flag nor the report; it converts all but broken surrogates.
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x80, w r0, i -1, p r1, i 4096, p 0, p 0) i .r3'
  ${Else}
    System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, w r0, i -1, p r1, i 4096, p 0, *i 0 r4) i .r3'
  ${EndIf}
  ${If} $3 > 0
  ${AndIf} $4 = 0
    System::Call 'kernel32::MultiByteToWideChar(i 0, i 8, p r1, i -1, p r2, i 1024) i .r3'
    ${If} $3 > 0
      System::Call 'kernel32::CompareStringOrdinal(p r2, i -1, w r0, i -1, i 0) i .r3'
      ${If} $3 = 2   ; CSTR_EQUAL: the same code units
        StrCpy $5 exact
      ${EndIf}
    ${EndIf}
  ${EndIf}
  System::Free $1
  System::Free $2
  StrCpy $0 $5
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Section "Product"
  ; Before anything is written: the utility refuses a client's path that the ANSI code page cannot
  ; hold exactly, and a product installed there could never stop its server or be uninstalled.
  Push $INSTDIR
  Call ExactInAnsi
  Pop $0
  ${If} $0 != exact
    MessageBox MB_ICONSTOP "The install folder $INSTDIR has characters that this system's ANSI code page cannot hold exactly. TesselMySqlStop.exe could not stop the product's server there. Choose a folder whose name has none, and run the installer again." /SD IDOK
    Abort
  ${EndIf}

  SetOutPath "$INSTDIR"
  ; The product's own files, its MySQL server among them, are installed here too; the server's
  ; admin client is then $INSTDIR\MySQL\bin\mysqladmin.exe.
  File "..\TesselMySqlStop.exe"

  ; The instance's port and its pid file, kept for the uninstaller. The product sets its server's
  ; pid-file option to this same path: the server removes the file as the last step of its shutdown,
  ; and the uninstaller removes nothing while it exists.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PORT=" $1
  ${If} ${Errors}
  ${OrIf} $1 == ""
    StrCpy $1 3306
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/PIDFILE=" $2
  ${If} ${Errors}
  ${OrIf} $2 == ""
    StrCpy $2 "$INSTDIR\MySQL\data\mysqld.pid"
  ${EndIf}
  WriteINIStr "$INSTDIR\product.ini" "Server" "Port" $1
  WriteINIStr "$INSTDIR\product.ini" "Server" "PidFile" $2

  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Function un.onInit
  ; Taken out of the environment at once: nothing else the uninstaller starts may inherit it. The
  ; macro puts it back for the utility alone.
!ifdef NSIS_UNICODE
  ReadEnvStr $AdminPassword TESSEL_ADMIN_PASSWORD
!else
  ; An ANSI build's ReadEnvStr gives a best-fit look-alike of a character that the code page lacks,
  ; and the client would get another password. The caller's own text, read in UTF-16, must convert
  ; into the code page and back unchanged; it is then used as converted.
  StrCpy $AdminPassword ""
  System::Alloc 2048   ; 1024 UTF-16 units
  Pop $0
  System::Alloc 4096   ; their ANSI form
  Pop $1
  System::Call 'kernel32::GetEnvironmentVariableW(w "TESSEL_ADMIN_PASSWORD", p r0, i 1024) i .r2'
  ${If} $2 > 0
    StrCpy $3 inexact
    ${If} $2 < 1024
      StrCpy $4 0
      System::Call 'kernel32::GetACP() i .r5'
      ${If} $5 = 65001
        System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x80, p r0, i -1, p r1, i 4096, p 0, p 0) i .r5'
      ${Else}
        System::Call 'kernel32::WideCharToMultiByte(i 0, i 0x400, p r0, i -1, p r1, i 4096, p 0, *i 0 r4) i .r5'
      ${EndIf}
      ${If} $5 > 0
      ${AndIf} $5 <= ${NSIS_MAX_STRLEN}
      ${AndIf} $4 = 0
        ; And back: the same UTF-16 code units.
        System::Alloc 2048
        Pop $4
        System::Call 'kernel32::MultiByteToWideChar(i 0, i 8, p r1, i -1, p r4, i 1024) i .r5'
        ${If} $5 > 0
          System::Call 'kernel32::CompareStringOrdinal(p r4, i -1, p r0, i -1, i 0) i .r5'
          ${If} $5 = 2   ; CSTR_EQUAL
            StrCpy $3 exact
            System::Call 'kernel32::lstrcpynA(t .s, p r1, i ${NSIS_MAX_STRLEN})'
            Pop $AdminPassword
          ${EndIf}
        ${EndIf}
        System::Call 'kernel32::RtlZeroMemory(p r4, i 2048)'
        System::Free $4
      ${EndIf}
    ${EndIf}
  ${Else}
    StrCpy $3 exact   ; missing or empty: refused below
  ${EndIf}
  ; The buffers held the password.
  System::Call 'kernel32::RtlZeroMemory(p r0, i 2048)'
  System::Call 'kernel32::RtlZeroMemory(p r1, i 4096)'
  System::Free $0
  System::Free $1
  ${If} $3 != exact
    System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", p 0)'
    MessageBox MB_ICONSTOP "TESSEL_ADMIN_PASSWORD holds characters that this uninstaller, an ANSI build, cannot pass on exactly: the server cannot be stopped, and nothing is uninstalled. Build the uninstaller Unicode." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
!endif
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
  ; Without its port and pid file the server cannot be stopped or known to have ended.
  ClearErrors
  ReadINIStr $Port "$INSTDIR\product.ini" "Server" "Port"
  ReadINIStr $PidFile "$INSTDIR\product.ini" "Server" "PidFile"
  ${If} ${Errors}
  ${OrIf} $Port == ""
  ${OrIf} $PidFile == ""
    StrCpy $AdminPassword ""
    MessageBox MB_ICONSTOP "$INSTDIR\product.ini names no port or no pid file of the product's server, so it cannot be known to have ended, and nothing was uninstalled." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}

  ; The server first: its files cannot go while it runs. Without its pid file no server of the
  ; product runs, and nothing is started.
  ${TesselStopServer} "$INSTDIR\TesselMySqlStop.exe" "$INSTDIR\MySQL\bin\mysqladmin.exe" $Port $PidFile $AdminPassword ${TESSEL_WAIT_MS}
  StrCpy $AdminPassword ""
  ${If} ${Errors}
    ; Refused, not started, failed, or still running after the limit: nothing was stopped that the
    ; uninstaller knows of, so one look decides, without waiting out a second limit.
    DetailPrint "TesselMySqlStop.exe was not started (a password, port or pid file that it cannot use), could not be started, failed, or did not end within ${TESSEL_WAIT_MS} ms."
    ${TesselWaitServerGone} $Port $PidFile 0
    ${If} ${Errors}
      MessageBox MB_ICONSTOP "TesselMySqlStop.exe was not started (a password, port or pid file that it cannot use), could not be started, failed, or did not end within ${TESSEL_WAIT_MS} ms, and the product's server on port $Port still runs, so nothing was uninstalled. Check TESSEL_ADMIN_PASSWORD and product.ini, stop the server, and run the uninstaller again." /SD IDOK
      SetErrorLevel 3
      Abort
    ${EndIf}
  ${Else}
    ; The utility's status does not tell a stopped server from a refused login: only the server's
    ; ending does. A wrong password or a server that is slow to end leave it running here.
    DetailPrint "Waiting up to ${TESSEL_WAIT_MS} ms for the server on port $Port to end..."
    ${TesselWaitServerGone} $Port $PidFile ${TESSEL_WAIT_MS}
    ${If} ${Errors}
      ${If} ${FileExists} $PidFile
        MessageBox MB_ICONSTOP "The product's server on port $Port has not ended: its pid file $PidFile is still there, so nothing was uninstalled. Check the tesadm password in TESSEL_ADMIN_PASSWORD and stop the server. If the server no longer runs (it may have crashed), the file may be removed, and the uninstaller run again." /SD IDOK
      ${Else}
        MessageBox MB_ICONSTOP "The product's server on port $Port still answers, so nothing was uninstalled. Stop the server, and run the uninstaller again." /SD IDOK
      ${EndIf}
      SetErrorLevel 3
      Abort
    ${EndIf}
  ${EndIf}

  Delete "$INSTDIR\TesselMySqlStop.exe"
  Delete "$INSTDIR\product.ini"
  Delete "$INSTDIR\uninstall.exe"
  ; Out of the folder, so that it can be removed.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
SectionEnd
