# Hardening of the shipped program, as Windows security tooling checks it on every binary:
#   ASLR (dynamic base, relocations kept), DEP (NX compatible), terminal-server aware, no structured
#   exception handlers, subsystem and OS version 6.0 (the manifest's Vista floor), and a header with
#   no time stamp, so that the same source gives the same bytes. Stack protection is compiled into
#   every program of the build (CMakeLists.txt); the utility has its own canary
#   (src/stack_protector.cpp).
function(harden_windows_program target)
  if(MINGW)
    target_link_options(${target} PRIVATE
      -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware
      # 32-bit GCC code has no SafeSEH table to offer, and nothing in the program registers a
      # structured exception handler: the image says it uses none, so none can be injected.
      -Wl,--no-seh
      -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0
      -Wl,--major-os-version,6 -Wl,--minor-os-version,0
      -Wl,--no-insert-timestamp)
    # No build folder in the code, should a file name ever be compiled in.
    target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
  elseif(MSVC)
    # Not verified here: only the MinGW-w64 build is built and tested. /SAFESEH gives the image a
    # table of the exception handlers it may use (SafeSEH); it is not the NO_SEH mark above.
    target_compile_options(${target} PRIVATE /GS /Brepro)
    target_link_options(${target} PRIVATE
      /DYNAMICBASE /NXCOMPAT /TSAWARE /SAFESEH /SUBSYSTEM:WINDOWS,6.00 /RELEASE /Brepro)
  endif()
endfunction()
