; An installer for a product that runs its own MySQL server instance, with TesselMySqlStop.exe
; installed beside the product. It keeps the password of the server's tesadm account, protected,
; so that its uninstaller (started from Settings too) and an update can stop the server; both stop
; it, and replace or remove files only once the server has ended.
;
; Build it here, with TesselMySqlStop.exe in the folder above (as in the release zip):
;   makensis example.nsi
; Install:
;   TesselExampleSetup.exe [/S] [/PORT=<the instance's port>] [/PIDFILE=<its pid file>] [/D=<install folder>]
; The pid file defaults to <install folder>\MySQL\data\mysqld.pid. The password: TESSEL_ADMIN_PASSWORD
; when the caller sets it, else a new one (TesselNewPassword). Before anything is written, a new
; install asks TesselCheckStop whether the uninstall's stop would accept the utility and the client
; where they will be, the port, the pid file and the password, and refuses (exit status 2) what it
; would not: a folder outside the ANSI code page, or so long that the utility's command would pass
; 255 bytes, /PORT=abc, a relative /PIDFILE, a password with a blank. The password is then kept with
; TesselSavePassword under HKLM\Software\Tessel Example Product (PRODUCT_KEY, below); a save that
; fails refuses the install before any file is written (exit status 2). A file or a value of its
; Settings entry that cannot be written fails it with exit status 4: a new install then removes
; what it wrote and its kept password, an update keeps the installation's. The install registers the product in Settings
; (Apps, or Programs and Features). An install into another folder than the installed product's is
; refused (exit status 2), unless that folder holds no product.ini any more: its entry and kept
; password are then removed first.
;
; Update: an install into a folder that holds product.ini already stops the server of that
; installation (its port and pid file from that product.ini; /PORT and /PIDFILE apply to a new
; install only) and waits until it has ended before it replaces any file. The password as for the
; uninstall, below. It replaces nothing, and exits with 2 when it has no password, and with 3 when
; the server has not ended (the reasons as for the uninstall).
;
; Uninstall: from Settings, or as the product starts it:
;   "<install folder>\uninstall.exe" /S _?=<install folder>
; With _?= the uninstaller runs in place, and its caller waits for it and gets its exit status;
; it cannot remove itself or its folder then, which the caller removes afterwards. Without _?= (as
; Settings starts it) it copies itself to the temporary folder, starts the copy and returns at once,
; before anything is done.
;
; The password comes from TESSEL_ADMIN_PASSWORD when the caller sets it, else from the kept one.
; The uninstaller stops the server, waits until it has ended (its pid file gone, and nothing
; answering on its port or pipe) and only then removes the files; the kept password and the
; Settings entry go last, once the files have gone. It exits with 0 when it removed them; 2 when
; TESSEL_ADMIN_PASSWORD is missing or empty and the kept password cannot be read, or (in an ANSI
; build) the variable holds a character that the ANSI code page cannot hold exactly (nothing
; started, nothing removed); and 3 when nothing was removed because the server still runs: it still
; answers after the wait, its pid file is still there, the utility did not end within the limit, or
; product.ini names no port or no pid file.
; It exits with 4 when the utility or product.ini could not be removed (held open, say): the
; Settings entry and the kept password then stay, so that the uninstall can be run again.
; The limit, in milliseconds, for the stop and the wait together (the wait gets what the stop left,
; and may finish its last round of up to about 6 s after it): TESSEL_WAIT_MS, as in
;   makensis -DTESSEL_WAIT_MS=60000 example.nsi
;
; Build installers Unicode: an ANSI build receives a password or a folder name that the code page
; lacks as its best-fit look-alike, another text than the caller's.
Unicode true

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "TesselMySqlStopPassword.nsh"

; How long the stop and then the wait for the server to end may take together, in milliseconds.
!ifndef TESSEL_WAIT_MS
  !define TESSEL_WAIT_MS 30000
!endif

; The product's name (makensis -DPRODUCT_NAME=... builds it under another), its Settings entry and
; the key of its kept password, both in HKLM, in the installer's registry view (the 32-bit one, as
; the header's).
!ifndef PRODUCT_NAME
  !define PRODUCT_NAME "Tessel Example Product"
!endif
!define PRODUCT_VERSION "1.0.0"
!define PRODUCT_PUBLISHER "Tessel"
!define PRODUCT_KEY "Software\${PRODUCT_NAME}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"

Name "${PRODUCT_NAME}"
OutFile "TesselExampleSetup.exe"
InstallDir "$PROGRAMFILES\${PRODUCT_NAME}"
; An update goes where the product is (/D still chooses).
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var AdminPassword
Var Port
Var PidFile
Var Update
Var StopStarted

; Sets $AdminPassword to TESSEL_ADMIN_PASSWORD ("" when it is missing or empty) and takes the
; variable out of the environment at once: nothing else that the installer or the uninstaller starts
; may inherit it. The header's stop puts it back for the utility alone. Leaves "exact" on the stack,
; or "inexact" (and $AdminPassword empty) when an ANSI build could not pass it on exactly.
!macro ReadPasswordVariable UN
Function ${UN}ReadPasswordVariable
!ifdef NSIS_UNICODE
  ReadEnvStr $AdminPassword TESSEL_ADMIN_PASSWORD
  Push exact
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
    StrCpy $3 exact   ; missing or empty: the kept password is read instead
  ${EndIf}
  ; The buffers held the password.
  System::Call 'kernel32::RtlZeroMemory(p r0, i 2048)'
  System::Call 'kernel32::RtlZeroMemory(p r1, i 4096)'
  System::Free $0
  System::Free $1
  Push $3
!endif
  System::Call 'kernel32::SetEnvironmentVariable(t "TESSEL_ADMIN_PASSWORD", p 0)'
FunctionEnd
!macroend
!insertmacro ReadPasswordVariable ""
!insertmacro ReadPasswordVariable "un."

; The password for a stop, when the caller gave none: the kept one. Without either the server
; cannot be stopped, and its files must not be replaced or removed while it runs: exit status 2.
; (An uninstaller that Windows elevates, as Settings starts it, gets a new environment, without the
; caller's variables: the kept password is what it has.)
!macro LoadKeptPassword UN WHAT
Function ${UN}LoadKeptPassword
  ${If} $AdminPassword == ""
    ${TesselLoadPassword} "${PRODUCT_KEY}" $AdminPassword
    ${If} ${Errors}
      MessageBox MB_ICONSTOP "The kept password of the product's server (HKLM\${PRODUCT_KEY}) could not be read, and TESSEL_ADMIN_PASSWORD is not set or empty: the server cannot be stopped, and ${WHAT}. Set TESSEL_ADMIN_PASSWORD to the tesadm password, and run it again." /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro LoadKeptPassword "" "no file was replaced"
!insertmacro LoadKeptPassword "un." "nothing is uninstalled"

; Stops the server of the installation in $INSTDIR (its port and its pid file from product.ini,
; into $Port and $PidFile) with the password in $AdminPassword, and waits until it has ended.
; When it cannot be known to have ended: a message that ends in WHAT, exit status 3.
!macro StopServer UN WHAT AGAIN
Function ${UN}StopServer
  ; Without its port and pid file the server cannot be stopped or known to have ended.
  ClearErrors
  ReadINIStr $Port "$INSTDIR\product.ini" "Server" "Port"
  ReadINIStr $PidFile "$INSTDIR\product.ini" "Server" "PidFile"
  ${If} ${Errors}
  ${OrIf} $Port == ""
  ${OrIf} $PidFile == ""
    StrCpy $AdminPassword ""
    MessageBox MB_ICONSTOP "$INSTDIR\product.ini names no port or no pid file of the product's server, so it cannot be known to have ended, and ${WHAT}." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}

  ; Without its pid file no server of the product runs, and nothing is started. The wait after the
  ; stop counts from the stop's start: both take the limit (and the wait's last round) at most.
  System::Call 'kernel32::GetTickCount() i .s'
  Pop $StopStarted
  ${TesselStopServer} "$INSTDIR\TesselMySqlStop.exe" "$INSTDIR\MySQL\bin\mysqladmin.exe" $Port $PidFile $AdminPassword ${TESSEL_WAIT_MS}
  ${If} ${Errors}
    ; Refused, not started, failed, or still running after the limit: nothing was stopped that the
    ; installer knows of, so one look decides, without waiting out a second limit.
    DetailPrint "TesselMySqlStop.exe was not started (a password, port or pid file that it cannot use), could not be started, failed, or did not end within ${TESSEL_WAIT_MS} ms."
    ${TesselWaitServerGone} $Port $PidFile 0
    ${If} ${Errors}
      MessageBox MB_ICONSTOP "TesselMySqlStop.exe was not started (a password, port or pid file that it cannot use), could not be started, failed, or did not end within ${TESSEL_WAIT_MS} ms, and the product's server on port $Port still runs, so ${WHAT}. Check the password (TESSEL_ADMIN_PASSWORD, or the kept one) and product.ini, stop the server, and run ${AGAIN} again." /SD IDOK
      SetErrorLevel 3
      Abort
    ${EndIf}
  ${Else}
    ; The utility's status does not tell a stopped server from a refused login: only the server's
    ; ending does. A wrong password or a server that is slow to end leave it running here.
    System::Call 'kernel32::GetTickCount() i .s'
    Pop $0
    IntOp $0 $0 - $StopStarted
    IntOp $0 ${TESSEL_WAIT_MS} - $0
    ${If} $0 < 0
      StrCpy $0 0
    ${EndIf}
    DetailPrint "Waiting up to $0 ms for the server on port $Port to end..."
    ${TesselWaitServerGone} $Port $PidFile $0
    ${If} ${Errors}
      ${If} ${FileExists} $PidFile
        MessageBox MB_ICONSTOP "The product's server on port $Port has not ended: its pid file $PidFile is still there, so ${WHAT}. Check the tesadm password (TESSEL_ADMIN_PASSWORD, or the kept one) and stop the server. If the server no longer runs (it may have crashed), the file may be removed, and ${AGAIN} run again." /SD IDOK
      ${Else}
        MessageBox MB_ICONSTOP "The product's server on port $Port still answers, so ${WHAT}. Stop the server, and run ${AGAIN} again." /SD IDOK
      ${EndIf}
      SetErrorLevel 3
      Abort
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro StopServer "" "no file was replaced" "the installer"
!insertmacro StopServer "un." "nothing was uninstalled" "the uninstaller"

Function .onInit
  Call ReadPasswordVariable
  Pop $1
  ${If} $1 != exact
    MessageBox MB_ICONSTOP "TESSEL_ADMIN_PASSWORD holds characters that this installer, an ANSI build, cannot pass on exactly, and nothing is installed. Build the installer Unicode." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

Section "Product"
  ; Installed in another folder already: an install here would take over that installation's kept
  ; password and Settings entry, and it could then never be uninstalled.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
  ${AndIf} ${FileExists} "$0\product.ini"
    MessageBox MB_ICONSTOP "The product is installed in $0 already, and nothing was installed in $INSTDIR. Update it there (run the installer for that folder), or uninstall it first." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
    ; No product.ini there. Where the folder that holds it is there too, the installation is gone
    ; (removed by hand, say), and nothing of it can be stopped or uninstalled: its Settings entry and
    ; kept password go, so that neither is taken for this folder's. Where it is not (a drive or a
    ; share that is not connected now), the installation may well be there: refused.
    ${GetParent} $0 $1
    ${IfNot} ${FileExists} "$1\*.*"
      MessageBox MB_ICONSTOP "The product is installed in $0, which cannot be reached now, and nothing was installed in $INSTDIR. Connect its drive and update it there, or uninstall it first." /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
    ${TesselForgetPassword} "${PRODUCT_KEY}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
  ; A product.ini here with no installation registered: whose server it names, and whose kept
  ; password would stop it, cannot be known; replacing its files could cut a running server's.
  ${If} $0 == ""
  ${AndIf} ${FileExists} "$INSTDIR\product.ini"
    MessageBox MB_ICONSTOP "$INSTDIR holds a product.ini, but no installation of the product is registered, and nothing was installed. Remove the folder's files or choose another folder." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ; An update keeps its installation's kept password and entry whatever happens below.
  StrCpy $Update no
  ${IfThen} ${FileExists} "$INSTDIR\product.ini" ${|} StrCpy $Update yes ${|}

  ${If} ${FileExists} "$INSTDIR\product.ini"
    ; An update: the installed server runs from these files, and none may be replaced before it has
    ; ended. Its port and pid file stay those of product.ini. The server is not started again here:
    ; the product does that once its new files are in place.
    Call LoadKeptPassword
    Call StopServer
  ${Else}
    ; The instance's port and its pid file, kept for the uninstaller. The product sets its server's
    ; pid-file option to this same path: the server removes the file as the last step of its
    ; shutdown, and the uninstaller removes nothing while it exists.
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/PORT=" $Port
    ${If} ${Errors}
    ${OrIf} $Port == ""
      StrCpy $Port 3306
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/PIDFILE=" $PidFile
    ${If} ${Errors}
    ${OrIf} $PidFile == ""
      StrCpy $PidFile "$INSTDIR\MySQL\data\mysqld.pid"
    ${EndIf}
    ${If} "$AdminPassword" == ""
      ${TesselNewPassword} $AdminPassword
      ${If} ${Errors}
        MessageBox MB_ICONSTOP "No password could be made for the product's server (the system's random number generator failed), and nothing was installed." /SD IDOK
        Abort
      ${EndIf}
    ${EndIf}

    ; Before anything is written, with the paths where the files will be: whatever the uninstall's
    ; stop would refuse (a command over 255 bytes in a long folder, a folder outside the ANSI code
    ; page, a port or pid file that it cannot use, an unusable password) refuses the install, which
    ; could otherwise never be uninstalled while the server runs.
    ${TesselCheckStop} "$INSTDIR\TesselMySqlStop.exe" "$INSTDIR\MySQL\bin\mysqladmin.exe" $Port $PidFile $AdminPassword
    ${If} ${Errors}
      StrCpy $AdminPassword ""
      MessageBox MB_ICONSTOP "TesselMySqlStop.exe could not stop the product's server installed in $INSTDIR with port $Port, pid file $PidFile and this password (TESSEL_ADMIN_PASSWORD), and nothing was installed. Choose a shorter folder whose name the system's ANSI code page holds, a port from 1 to 65535, an absolute pid file name, or another password, and run the installer again." /SD IDOK
      SetErrorLevel 2
      Abort
    ${EndIf}
    ; Here the product sets up its server and gives its tesadm account (at localhost and at
    ; 127.0.0.1, with the SHUTDOWN privilege) the password in $AdminPassword. The example has no
    ; server of its own.
  ${EndIf}

  ; Kept, protected, for the uninstaller and the next update, which may get no password from their
  ; caller. Before any file: a product whose password is not kept could not be uninstalled from
  ; Settings.
  ${TesselSavePassword} "${PRODUCT_KEY}" $AdminPassword "$INSTDIR"
  StrCpy $AdminPassword ""
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "The password of the product's server could not be kept under HKLM\${PRODUCT_KEY} (one that TesselMySqlStop.exe would refuse, or the registry refused it), and no file was written. Run the installer as an administrator, with TESSEL_ADMIN_PASSWORD unset or set to a password that the utility accepts." /SD IDOK
    Abort
  ${EndIf}

  ; A file or an entry that cannot be written (NSIS's silent answer to a file is to go on) fails
  ; the install: a product without its utility could never stop its server.
  ClearErrors
  SetOutPath "$INSTDIR"
  ; The product's own files, its MySQL server among them, are installed here too; the server's
  ; admin client is then $INSTDIR\MySQL\bin\mysqladmin.exe.
  File "..\TesselMySqlStop.exe"
  WriteINIStr "$INSTDIR\product.ini" "Server" "Port" $Port
  WriteINIStr "$INSTDIR\product.ini" "Server" "PidFile" $PidFile
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Settings (Apps, or Programs and Features) lists the product, and starts UninstallString, or
  ; QuietUninstallString for a silent uninstall.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} ${Errors}
    ${If} $Update == no
      ; Nothing of a new install stays: no file that it wrote, and no kept password.
      Delete "$INSTDIR\TesselMySqlStop.exe"
      Delete "$INSTDIR\product.ini"
      Delete "$INSTDIR\uninstall.exe"
      SetOutPath "$TEMP"
      RMDir "$INSTDIR"
      ${TesselForgetPassword} "${PRODUCT_KEY}"
      DeleteRegKey HKLM "${UNINSTALL_KEY}"
      MessageBox MB_ICONSTOP "A file of the product in $INSTDIR, or its Settings entry, could not be written, and nothing was installed." /SD IDOK
    ${Else}
      ; The installation stays, with its kept password and its entry: its uninstall still works.
      MessageBox MB_ICONSTOP "A file of the product in $INSTDIR, or its Settings entry, could not be written: the update is incomplete. Run the installer again." /SD IDOK
    ${EndIf}
    SetErrorLevel 4
    Abort
  ${EndIf}
SectionEnd

Function un.onInit
  Call un.ReadPasswordVariable
  Pop $1
  ${If} $1 != exact
    MessageBox MB_ICONSTOP "TESSEL_ADMIN_PASSWORD holds characters that this uninstaller, an ANSI build, cannot pass on exactly: the server cannot be stopped, and nothing is uninstalled. Build the uninstaller Unicode." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ; Before the uninstaller asks anything: without a password nothing can be done.
  Call un.LoadKeptPassword
FunctionEnd

Section "Uninstall"
  ; The server first: its files cannot go while it runs.
  Call un.StopServer
  StrCpy $AdminPassword ""

  Delete "$INSTDIR\TesselMySqlStop.exe"
  Delete "$INSTDIR\product.ini"
  Delete "$INSTDIR\uninstall.exe"
  ; Out of the folder, so that it can be removed.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"

  ; Last, and only once the product's files have gone: while they are there, the entry and the
  ; kept password let the user try again from Settings.
  ${If} ${FileExists} "$INSTDIR\TesselMySqlStop.exe"
  ${OrIf} ${FileExists} "$INSTDIR\product.ini"
    DetailPrint "Files of the product could not be removed: its Settings entry and its kept password stay."
    SetErrorLevel 4
  ${Else}
    ${TesselForgetPassword} "${PRODUCT_KEY}"
    ${If} ${Errors}
      DetailPrint "The kept password under HKLM\${PRODUCT_KEY} could not be removed."
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
