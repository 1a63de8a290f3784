; TesselMySqlStopPassword.nsh: the product's kept password for an NSIS 3 installer or uninstaller
; (Unicode or ANSI): a new one, kept protected under HKLM, read back and forgotten. Includes
; TesselMySqlStop.nsh, whose rules for a password it shares. Uses the System plugin alone.
;
;   !include "TesselMySqlStopPassword.nsh"
;
;   ${TesselNewPassword} OUTVAR            24 characters of A-Z a-z 0-9 from RtlGenRandom
;   ${TesselSavePassword} KEY PASSWORD INSTALLATION
;                                          keeps it under HKLM\KEY (32-bit view), DPAPI-protected, in
;                                          a key made anew for it (owner Administrators; only SYSTEM
;                                          and Administrators may open it), with INSTALLATION
;                                          ($INSTDIR) beside it; refuses a key that records another
;                                          installation
;   ${TesselLoadPassword} KEY OUTVAR       reads it back
;   ${TesselForgetPassword} KEY            removes it and its record, and the key when it is then empty
;
; Each sets the error flag on failure (OUTVAR then empty) and clears it otherwise; registers and
; stack are kept. The format and the rules are in installer/README.md ("The kept password").
; Each macro's body is emitted once in the installer and once in the uninstaller, where it is first
; used, and called from every use.

!verbose push
!verbose 3
!include "TesselMySqlStop.nsh"

!ifndef TESSEL_MYSQL_STOP_PASSWORD_NSH
!define TESSEL_MYSQL_STOP_PASSWORD_NSH

; The format that every reader of the kept password shares (installer/README.md).
!define TESSEL_PASSWORD_VALUE "TesselAdminPassword"
!define TESSEL_INSTALLATION_VALUE "TesselInstallation"
!define TESSEL_PASSWORD_ENTROPY "TesselMySqlStop.TesselAdminPassword.1"
!define TESSEL_PASSWORD_ENTROPY_BYTES 37
!define TESSEL_PASSWORD_KEY_OWNER "O:BA"
!define TESSEL_PASSWORD_KEY_DACL "D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)"
!define TESSEL_PASSWORD_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
; HKEY_LOCAL_MACHINE; KEY_WOW64_32KEY; CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE
!define _TESSEL_HKLM 0x80000002
!define _TESSEL_VIEW32 0x200
!define _TESSEL_PROTECT_FLAGS 5

!define TesselNewPassword `!insertmacro TesselNewPassword`
!define TesselSavePassword `!insertmacro TesselSavePassword`
!define TesselLoadPassword `!insertmacro TesselLoadPassword`
!define TesselForgetPassword `!insertmacro TesselForgetPassword`

!macro TesselNewPassword OUTVAR
  !verbose push
  !verbose 3
  ${CallArtificialFunction} _TesselNewPasswordBody
  Pop ${OUTVAR}
  !verbose pop
!macroend

!macro TesselSavePassword KEY PASSWORD INSTALLATION
  !verbose push
  !verbose 3
  Push `${KEY}`
  Push `${PASSWORD}`
  Push `${INSTALLATION}`
  ${CallArtificialFunction} _TesselSavePasswordBody
  !verbose pop
!macroend

!macro TesselLoadPassword KEY OUTVAR
  !verbose push
  !verbose 3
  Push `${KEY}`
  ${CallArtificialFunction} _TesselLoadPasswordBody
  Pop ${OUTVAR}
  !verbose pop
!macroend

!macro TesselForgetPassword KEY
  !verbose push
  !verbose 3
  Push `${KEY}`
  ${CallArtificialFunction} _TesselForgetPasswordBody
  !verbose pop
!macroend

; The bodies below are emitted once per installer and once per uninstaller (Util.nsh's
; CallArtificialFunction), whatever the number of calls. Each keeps the caller's registers: those
; it uses are pushed first and popped last.

; 24 characters of the alphabet from the system's generator. A byte of 248 or more is drawn again,
; so that each of the 62 characters is equally likely (248 = 4 * 62).
!macro _TesselNewPasswordBody
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $0 ""
  System::Alloc 64
  Pop $1
  StrCpy $2 0
  _tessel_new_batch:
    ; 64 bytes give 24 characters but about once in 10^20 batches; 16 batches that do not are a
    ; generator that does not work.
    IntCmp $2 16 _tessel_new_failed
    IntOp $2 $2 + 1
    System::Call 'advapi32::SystemFunction036(p r1, i 64) i .r3'
    ; RtlGenRandom's BOOLEAN is its result's low byte.
    IntOp $3 $3 & 0xFF
    IntCmp $3 0 _tessel_new_failed
    StrCpy $3 0
  ; Four bytes a read ($5, $6 of them left), low byte first: a read is the slow step.
  _tessel_new_word:
    IntCmp $3 64 _tessel_new_batch
    IntPtrOp $5 $1 + $3
    IntOp $3 $3 + 4
    System::Call '*$5(&i4 .r5)'
    StrCpy $6 4
  _tessel_new_byte:
    IntCmp $6 0 _tessel_new_word
    IntOp $6 $6 - 1
    IntOp $4 $5 & 0xFF
    IntOp $5 $5 >> 8
    IntCmp $4 248 _tessel_new_byte 0 _tessel_new_byte
    IntOp $4 $4 % 62
    StrCpy $4 "${TESSEL_PASSWORD_ALPHABET}" 1 $4
    StrCpy $0 "$0$4"
    StrLen $4 $0
    IntCmp $4 24 _tessel_new_done _tessel_new_byte _tessel_new_done
  _tessel_new_failed:
    StrCpy $0 ""
  _tessel_new_done:
  System::Call 'kernel32::RtlZeroMemory(p r1, i 64)'
  System::Free $1
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  ClearErrors
  StrCmp $0 "" 0 +2
    SetErrors
  Exch $0   ; the password on the stack, the caller's $0 back
!macroend

; The entropy as a DATA_BLOB in $R3 (its bytes in $R4).
!macro _TesselEntropy
  ; One byte more than the entropy, for the terminator that the copy adds.
  System::Call '*(&m38 "${TESSEL_PASSWORD_ENTROPY}") p .R4'
  System::Call '*(i ${TESSEL_PASSWORD_ENTROPY_BYTES}, p R4) p .R3'
!macroend

!macro _TesselFreeEntropy
  System::Free $R3
  System::Free $R4
!macroend

!macro _TesselSavePasswordBody
  Exch $R8  ; installation; stack: old $R8, password, key
  Exch
  Exch $1   ; password;     stack: old $1, old $R8, key
  Exch 2
  Exch $0   ; key;          stack: old $0, old $R8, old $1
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
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R9

  ; $2: "failed" once a step fails; $7 and $8: the protected blob; $9: the key; $R7: 1 once this
  ; call created the key; $R9: the installation as UTF-16; $R6: a record read back.
  StrCpy $2 ""
  StrCpy $7 0
  StrCpy $R7 0
  !insertmacro _TesselAllocPasswordBuffers
  System::Call '*(&w${NSIS_MAX_STRLEN} R8) p .R9'
  System::Alloc 4100
  Pop $R6
  StrCmp $0 "" _tessel_save_refused
  !insertmacro _TesselCheckPasswordText save $1 r1
  StrCmp $2 "" 0 _tessel_save_wipe

  ; The installation: not empty, no control character.
  StrCmp $R8 "" _tessel_save_refused
  StrCpy $5 0
  _tessel_save_installation_unit:
    IntPtrOp $4 $R9 + $5
    IntOp $5 $5 + 2
    System::Call '*$4(&i2 .r4)'
    IntOp $4 $4 & 0xFFFF
    IntCmp $4 0 _tessel_save_installation_done
    ; Below 32, or DEL and the C1 controls (127 to 159).
    IntCmp $4 32 0 _tessel_save_refused
    IntCmp $4 127 _tessel_save_refused _tessel_save_installation_unit
    IntCmp $4 159 _tessel_save_refused _tessel_save_refused _tessel_save_installation_unit
  _tessel_save_installation_done:

  ; Protected before anything is deleted or written: a failure here leaves the registry as it was.
  System::Call 'kernel32::lstrlenW(p R0) i .r4'
  IntOp $4 $4 * 2
  System::Call '*(i r4, p R0) p .R2'
  !insertmacro _TesselEntropy
  System::Call '*(i 0, p 0) p .R5'
  System::Call 'crypt32::CryptProtectData(p R2, p 0, p R3, p 0, p 0, i ${_TESSEL_PROTECT_FLAGS}, p R5) i .r3'
  System::Call '*$R5(i .r8, p .r7)'
  System::Free $R2
  System::Free $R5
  !insertmacro _TesselFreeEntropy
  IntCmp $3 0 _tessel_save_refused

  ; Another installation's password is not replaced. KEY_QUERY_VALUE in the 32-bit view; no key,
  ; or a key without a record (an older version's, an empty one): nothing to keep.
  System::Call 'advapi32::RegOpenKeyExW(p ${_TESSEL_HKLM}, w r0, i 0, i 0x201, *p 0 r9) i .r3'
  IntCmp $3 2 _tessel_save_create
  IntCmp $3 0 0 _tessel_save_refused _tessel_save_refused
  System::Call 'advapi32::RegQueryValueExW(p r9, w "${TESSEL_INSTALLATION_VALUE}", p 0, *i 0 r4, p R6, *i 4096 r5) i .r3'
  System::Call 'advapi32::RegCloseKey(p r9)'
  IntCmp $3 2 _tessel_save_renew
  IntCmp $3 0 0 _tessel_save_refused _tessel_save_refused
  ; REG_SZ, as the paths compare (CSTR_EQUAL, ignoring case).
  IntCmp $4 1 0 _tessel_save_refused _tessel_save_refused
  System::Call 'kernel32::CompareStringOrdinal(p R6, i -1, p R9, i -1, i 1) i .r3'
  IntCmp $3 2 0 _tessel_save_refused _tessel_save_refused
  _tessel_save_renew:
  ; Made anew: whatever the old key held (its subkeys and their DACLs, its owner, a handle opened on
  ; it before) does not reach the new one. KEY_ALL_ACCESS in the 32-bit view.
  System::Call 'advapi32::RegOpenKeyExW(p ${_TESSEL_HKLM}, w r0, i 0, i 0xF023F, *p 0 r9) i .r3'
  IntCmp $3 0 0 _tessel_save_refused _tessel_save_refused
  System::Call 'advapi32::RegDeleteTreeW(p r9, p 0) i .r3'
  System::Call 'advapi32::RegCloseKey(p r9)'
  IntCmp $3 0 0 _tessel_save_refused _tessel_save_refused
  System::Call 'advapi32::RegDeleteKeyExW(p ${_TESSEL_HKLM}, w r0, i ${_TESSEL_VIEW32}, i 0) i .r4'
  IntCmp $4 0 0 _tessel_save_refused _tessel_save_refused

  _tessel_save_create:
  ; Born with its owner and DACL (SECURITY_ATTRIBUTES), so that it never exists without them.
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${TESSEL_PASSWORD_KEY_OWNER}${TESSEL_PASSWORD_KEY_DACL}", i 1, *p 0 R4, p 0) i .r3'
  IntCmp $3 0 _tessel_save_refused
  System::Call '*(i 12, p R4, i 0) p .R5'
  ; KEY_ALL_ACCESS in the 32-bit view; $4: REG_CREATED_NEW_KEY (1) or REG_OPENED_EXISTING_KEY.
  System::Call 'advapi32::RegCreateKeyExW(p ${_TESSEL_HKLM}, w r0, i 0, p 0, i 0, i 0xF023F, p R5, *p 0 r9, *i 0 r4) i .r3'
  System::Free $R5
  IntCmp $3 0 0 _tessel_save_unsecured _tessel_save_unsecured
  ; A key that someone made again since the delete is not this call's.
  StrCmp $4 1 0 _tessel_save_foreign
  StrCpy $R7 1
  ; Again, for a system that does not apply a descriptor given at creation: the owner and the
  ; DACL in one call (OWNER | DACL | PROTECTED_DACL), since setting the DACL alone may reset the
  ; owner.
  System::Call 'advapi32::RegSetKeySecurity(p r9, i 0x80000005, p R4) i .r3'
  System::Call 'kernel32::LocalFree(p R4)'
  IntCmp $3 0 0 _tessel_save_failed _tessel_save_failed
  ; REG_BINARY, then the record (REG_SZ).
  System::Call 'advapi32::RegSetValueExW(p r9, w "${TESSEL_PASSWORD_VALUE}", i 0, i 3, p r7, i r8) i .r3'
  IntCmp $3 0 0 _tessel_save_failed _tessel_save_failed
  System::Call 'kernel32::lstrlenW(p R9) i .r4'
  IntOp $4 $4 + 1
  IntOp $4 $4 * 2
  System::Call 'advapi32::RegSetValueExW(p r9, w "${TESSEL_INSTALLATION_VALUE}", i 0, i 1, p R9, i r4) i .r3'
  IntCmp $3 0 _tessel_save_close
  _tessel_save_failed:
    StrCpy $2 failed
  _tessel_save_close:
  System::Call 'advapi32::RegCloseKey(p r9)'
  ; The key that this call created goes again with a failure: nothing is left half-written.
  StrCmp $2 "" _tessel_save_wipe
  StrCmp $R7 1 0 _tessel_save_wipe
    System::Call 'advapi32::RegDeleteKeyExW(p ${_TESSEL_HKLM}, w r0, i ${_TESSEL_VIEW32}, i 0)'
    Goto _tessel_save_wipe
  _tessel_save_foreign:
    System::Call 'advapi32::RegCloseKey(p r9)'
  _tessel_save_unsecured:
    System::Call 'kernel32::LocalFree(p R4)'
  _tessel_save_refused:
    StrCpy $2 failed
  _tessel_save_wipe:
  StrCmp $7 0 +2
    System::Call 'kernel32::LocalFree(p r7)'
  !insertmacro _TesselWipePasswordBuffers
  System::Free $R6
  System::Free $R9

  ClearErrors
  StrCmp $2 "" +2
    SetErrors
  Pop $R9
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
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
  Pop $R8
  Pop $1
!macroend

!macro _TesselLoadPasswordBody
  Exch $0   ; key; stack: old $0
  Push $1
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
  Push $R3
  Push $R4
  Push $R5
  Push $R6

  ; $1: the password, once it has passed every check; $2: "failed" once a step fails; $R6: the
  ; value as read; $7 and $8: what it decrypts to.
  StrCpy $1 ""
  StrCpy $2 ""
  StrCpy $7 0
  !insertmacro _TesselAllocPasswordBuffers
  System::Alloc 4096
  Pop $R6
  StrCmp $0 "" _tessel_load_failed
  ; KEY_QUERY_VALUE in the 32-bit view.
  System::Call 'advapi32::RegOpenKeyExW(p ${_TESSEL_HKLM}, w r0, i 0, i 0x201, *p 0 r9) i .r3'
  IntCmp $3 0 0 _tessel_load_failed _tessel_load_failed
  System::Call 'advapi32::RegQueryValueExW(p r9, w "${TESSEL_PASSWORD_VALUE}", p 0, *i 0 r4, p R6, *i 4096 r5) i .r3'
  System::Call 'advapi32::RegCloseKey(p r9)'
  IntCmp $3 0 0 _tessel_load_failed _tessel_load_failed
  ; REG_BINARY, and not empty.
  IntCmp $4 3 0 _tessel_load_failed _tessel_load_failed
  IntCmp $5 0 _tessel_load_failed

  System::Call '*(i r5, p R6) p .R2'
  !insertmacro _TesselEntropy
  System::Call '*(i 0, p 0) p .R5'
  System::Call 'crypt32::CryptUnprotectData(p R2, p 0, p R3, p 0, p 0, i 1, p R5) i .r3'
  System::Call '*$R5(i .r8, p .r7)'
  System::Free $R2
  System::Free $R5
  !insertmacro _TesselFreeEntropy
  IntCmp $3 0 _tessel_load_failed
  ; UTF-16 without a terminator: 2 to 126 bytes, as many as the text's units take (an odd byte
  ; more, or a zero unit inside, gives a text of another length).
  IntCmp $8 2 0 _tessel_load_failed
  IntCmp $8 126 0 0 _tessel_load_failed
  System::Call 'kernel32::RtlMoveMemory(p R0, p r7, i r8)'
  System::Call 'kernel32::lstrlenW(p R0) i .r3'
  IntOp $3 $3 * 2
  IntCmp $3 $8 0 _tessel_load_failed _tessel_load_failed
  !insertmacro _TesselCheckPassword load
  StrCmp $2 "" 0 _tessel_load_wipe
!if ${NSIS_CHAR_SIZE} > 1
  System::Call '*$R0(&w64 .r1)'
!else
  System::Call '*$R1(&m64 .r1)'
!endif
  Goto _tessel_load_wipe
  _tessel_load_failed:
    StrCpy $2 failed
  _tessel_load_wipe:
  StrCmp $7 0 _tessel_load_freed
    System::Call 'kernel32::RtlZeroMemory(p r7, i r8)'
    System::Call 'kernel32::LocalFree(p r7)'
  _tessel_load_freed:
  System::Free $R6
  !insertmacro _TesselWipePasswordBuffers

  ClearErrors
  StrCmp $2 "" +2
    SetErrors
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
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
  Exch $1   ; the password on the stack, the caller's $1 back; stack: password, old $0
  Exch
  Pop $0
!macroend

!macro _TesselForgetPasswordBody
  Exch $0   ; key; stack: old $0
  Push $2
  Push $3
  Push $4
  Push $5
  Push $9

  StrCpy $2 ""
  StrCmp $0 "" _tessel_forget_failed
  ; KEY_QUERY_VALUE | KEY_SET_VALUE in the 32-bit view. No key: nothing to forget.
  System::Call 'advapi32::RegOpenKeyExW(p ${_TESSEL_HKLM}, w r0, i 0, i 0x203, *p 0 r9) i .r3'
  IntCmp $3 2 _tessel_forget_done
  IntCmp $3 0 0 _tessel_forget_failed _tessel_forget_failed
  ; The password, then its record (either may be gone already: nothing to forget).
  System::Call 'advapi32::RegDeleteValueW(p r9, w "${TESSEL_PASSWORD_VALUE}") i .r3'
  IntCmp $3 2 +3
  IntCmp $3 0 +2
    StrCpy $2 failed
  StrCmp $2 "" 0 +5
  System::Call 'advapi32::RegDeleteValueW(p r9, w "${TESSEL_INSTALLATION_VALUE}") i .r3'
  IntCmp $3 2 +3
  IntCmp $3 0 +2
    StrCpy $2 failed
  ; The key goes too once nothing else is in it.
  System::Call 'advapi32::RegQueryInfoKeyW(p r9, p 0, p 0, p 0, *i 0 r4, p 0, p 0, *i 0 r5, p 0, p 0, p 0, p 0) i .r3'
  System::Call 'advapi32::RegCloseKey(p r9)'
  StrCmp $2 "" 0 _tessel_forget_done
  IntCmp $3 0 0 _tessel_forget_failed _tessel_forget_failed
  IntOp $4 $4 | $5
  IntCmp $4 0 0 _tessel_forget_done _tessel_forget_done
  System::Call 'advapi32::RegDeleteKeyExW(p ${_TESSEL_HKLM}, w r0, i ${_TESSEL_VIEW32}, i 0) i .r3'
  IntCmp $3 0 _tessel_forget_done
  IntCmp $3 2 _tessel_forget_done
  _tessel_forget_failed:
    StrCpy $2 failed
  _tessel_forget_done:

  ClearErrors
  StrCmp $2 "" +2
    SetErrors
  Pop $9
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $0
!macroend

!endif
!verbose pop
