// The exported functions of Gavrel.dll, as a host calls them.
//
// All five use stdcall. A VARIANT result is written through a hidden result pointer
// that the caller passes as the first argument and that the function returns; the
// declarations below spell that pointer out instead of relying on the compiler's
// handling of returned structures, so the frame is fixed on 32-bit x86 (bytes removed:
// CheckAndRetVariant 20, NormDist 16, Gavrel 44, GavrelVali 60, Gavrel_Cross 44;
// NormDist returns on the x87 stack) and the same source fits the x64 convention.
// Names and ordinals are fixed by gavrel.def.
//
// A host that loads the module can take its function types from here.
#ifndef GAVREL_AUTOMATION_EXPORTS_HPP
#define GAVREL_AUTOMATION_EXPORTS_HPP

#include <windows.h>
#include <oleauto.h>

// A 32-bit host may call with the stack aligned to 4 bytes only; the exports realign
// it so that the SSE2 code inside may keep 16-byte values on the stack.
#if defined(__i386__)
#define GAVREL_ENTRY __attribute__((force_align_arg_pointer))
#else
#define GAVREL_ENTRY
#endif

extern "C" {

GAVREL_ENTRY VARIANT* __stdcall CheckAndRetVariant(VARIANT* result, VARIANT v);
GAVREL_ENTRY double __stdcall NormDist(double x, double h);
GAVREL_ENTRY VARIANT* __stdcall Gavrel(VARIANT* result, VARIANT responses, VARIANT predictors, double bandwidth);
GAVREL_ENTRY VARIANT* __stdcall GavrelVali(VARIANT* result, VARIANT responses, VARIANT predictors, double bandwidth,
                                           VARIANT points);
GAVREL_ENTRY VARIANT* __stdcall Gavrel_Cross(VARIANT* result, VARIANT responses, VARIANT predictors,
                                             double bandwidth);

}  // extern "C"

#endif  // GAVREL_AUTOMATION_EXPORTS_HPP
