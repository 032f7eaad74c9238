// Every case of the Wine suites runs against a deadline. A case that overruns
// it is named on stderr and the program ends at once with a failure, rather
// than hanging until ctest's own timeout: a call stuck inside the DLL (a pump
// that never gives up, a mutex never released) cannot be cancelled.
#pragma once

#include <windows.h>

namespace lanewire::wine {

// What a case may take unless it states its own bound.
constexpr DWORD kCaseBoundMs = 15000;
// What the program may take to end after its last case.
constexpr DWORD kExitBoundMs = 10000;

// Gives the running case `ms` from now instead of its default bound.
void boundThisCase(DWORD ms);

// Arms the deadline at each case's start; called once by main.
void installCaseDeadlines();

}  // namespace lanewire::wine
