; A password written into the script as a literal, with a backtick and a dollar sign in it, as the
; header's comment says to write them: it must build, and reach the client as ab`cd$g. The utility
; and the client come from LITERAL_TEST_UTILITY and LITERAL_TEST_CLIENT, the pid file (which must
; exist) from LITERAL_TEST_PIDFILE.
!include "TesselMySqlStop.nsh"

Name "TesselMySqlStop.nsh literal password test"
OutFile "literal_password_test.exe"
RequestExecutionLevel user
SilentInstall silent

Section
  ReadEnvStr $0 LITERAL_TEST_UTILITY
  ReadEnvStr $1 LITERAL_TEST_CLIENT
  ReadEnvStr $2 LITERAL_TEST_PIDFILE
  ${TesselStopServer} $0 $1 3306 $2 "ab$\`cd$$g" 60000
SectionEnd
