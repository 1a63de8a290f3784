// Stack protection for the utility's own code (built with -fstack-protector-strong): the canary and
// what happens when it is found overwritten. The toolchain's libssp would do the same, but its
// start-up takes the canary from a cryptographic service provider, which CryptAcquireContextA loads
// and initialises, and slows the utility's start (docs/design.md, the benchmark); the system's
// random generator gives the canary here.
#include <windows.h>
#include <ntsecapi.h>

// The two names are the compiler's, reserved as they are.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {

// The value the compiler's function prologues store and their epilogues check. Until start-up
// replaces it, a terminator canary: a zero byte, a line feed and 0xFF stop most string copies.
void *__stack_chk_guard = reinterpret_cast<void *>(0xFF0A0000u);

// An overwritten canary: the stack can no longer be trusted, so the process ends at once, without
// unwinding or calling any handler (on Windows 8 and later through the processor's fast-fail
// interrupt, which Windows reports as a stack buffer overrun).
__attribute__((noreturn)) void __stack_chk_fail()
{
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE))
        __asm__ volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE));
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_unreachable();
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

// Runs before any code of ours: the runtime start-up calls the constructors before WinMain. It must
// not be protected itself, as it changes the value its own epilogue would check.
__attribute__((constructor, no_stack_protector)) static void ChooseStackCanary()
{
    void *canary = nullptr;
    if (RtlGenRandom(&canary, sizeof canary) && canary != nullptr)
        __stack_chk_guard = canary;
}
