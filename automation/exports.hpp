// The exported functions of Gavrel.dll, as a host calls them.
//
// All five use stdcall. A VARIANT result is written through a hidden result pointer
// that the caller passes as the first argument and that the function returns; the
// declarations below spell that pointer out instead of relying on the compiler's
// handling of returned structures, so the frame is fixed on 32-bit x86 (the callee
// removes 4 bytes for the result pointer, 16 for each VARIANT, 8 for each double;
// NormDist returns on the x87 stack) and the same source fits the x64 convention.
// Names and ordinals are fixed by gavrel.def.
//
// A host that loads the module can take its function types, and the sheet errors it
// may meet, from here; the header reads as C too.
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

/* The sheet errors: VT_ERROR VARIANTs whose scode is 0x800A0000 | n, where n is the
   number that VBA's CVErr(n) takes and Excel shows as the error. Only #VALUE! and
   #NUM! come from the module; the others are what a host may pass in a cell. */
#define GAVREL_CVERR_NULL 2000  /* #NULL!  */
#define GAVREL_CVERR_DIV0 2007  /* #DIV/0! */
#define GAVREL_CVERR_VALUE 2015 /* #VALUE! */
#define GAVREL_CVERR_REF 2023   /* #REF!   */
#define GAVREL_CVERR_NAME 2029  /* #NAME?  */
#define GAVREL_CVERR_NUM 2036   /* #NUM!   */
#define GAVREL_CVERR_NA 2042    /* #N/A    */

#define GAVREL_SCODE_NULL ((SCODE)(0x800A0000u | GAVREL_CVERR_NULL))
#define GAVREL_SCODE_DIV0 ((SCODE)(0x800A0000u | GAVREL_CVERR_DIV0))
#define GAVREL_SCODE_VALUE ((SCODE)(0x800A0000u | GAVREL_CVERR_VALUE))
#define GAVREL_SCODE_REF ((SCODE)(0x800A0000u | GAVREL_CVERR_REF))
#define GAVREL_SCODE_NAME ((SCODE)(0x800A0000u | GAVREL_CVERR_NAME))
#define GAVREL_SCODE_NUM ((SCODE)(0x800A0000u | GAVREL_CVERR_NUM))
#define GAVREL_SCODE_NA ((SCODE)(0x800A0000u | GAVREL_CVERR_NA))

#ifdef __cplusplus
extern "C" {
#endif

GAVREL_ENTRY VARIANT* __stdcall CheckAndRetVariant(VARIANT* result, VARIANT v);
GAVREL_ENTRY double __stdcall NormDist(double x, double h);
GAVREL_ENTRY VARIANT* __stdcall Gavrel(VARIANT* result, VARIANT responses, VARIANT predictors, double bandwidth);
GAVREL_ENTRY VARIANT* __stdcall GavrelVali(VARIANT* result, VARIANT responses, VARIANT predictors, double bandwidth,
                                           VARIANT points);
GAVREL_ENTRY VARIANT* __stdcall Gavrel_Cross(VARIANT* result, VARIANT responses, VARIANT predictors,
                                             double bandwidth);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* GAVREL_AUTOMATION_EXPORTS_HPP */
