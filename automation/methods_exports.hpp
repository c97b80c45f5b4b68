// The exported functions of GavrelMethods.dll, as a host calls them: the product's
// arithmetic above Gavrel.dll's estimators (the bandwidth search, the local-linear
// method, the CV score and grid), for the worksheet functions and the demo.
//
// The frames follow Gavrel.dll's (exports.hpp): stdcall, a VARIANT result written
// through a hidden result pointer that the caller passes first and the function
// returns, tables as VARIANTs by value (16 bytes each on the 32-bit stack), and the
// same realigned entry (GAVREL_ENTRY). Names and ordinals are fixed by
// gavrel_methods.def.
//
// Each worksheet function's required arguments are its export's leading arguments, in
// order; every optional one travels in the trailing `options` VARIANT as name/value
// pairs, so that a later option never changes a frame:
//   options  Empty, a missing argument (VT_ERROR DISP_E_PARAMNOTFOUND), or an array of
//            VARIANTs (1-D, or 2-D with two columns) holding name, value, name, value...
//            Names are matched in any case; a value that is Empty or missing counts as
//            not given. An unknown name, a name given twice, or a value of the wrong
//            kind is #VALUE!.
//   "method"     "constant" (the default) or "linear", in any case, blanks around it allowed
//   "lower", "upper"  positive numbers: the grid's range for column 1's bandwidth
//   "gridSize"   a whole number from 2 to 10000 (default 30)
//   "perColumn"  TRUE (the default) or FALSE, or a number (0 is FALSE)
//   "trace"      TRUE or FALSE (the default): GavrelMethodBandwidth's result form
//   "threads"    a whole number from 1 to 64: the threads over which each leave-one-out
//                fit's rows are split (GavrelMethodBandwidth, GavrelMethodCvGrid,
//                GavrelMethodCvScore, GavrelMethodLooFit); default the machine's logical
//                processors, at most 8; 1 is one thread. Every count gives the same bits.
//                The threads start and end within the call.
//   "missing"    "error" (the default) or "omit", in any case, blanks around it allowed;
//                every export but GavrelMethodVersion takes it. With "error" a missing
//                cell is #VALUE! like any other cell that is not a number. With "omit" a
//                row of responses and predictors with a missing cell in either (Empty, an
//                error value, or the text "", "NA" or "#N/A", blanks around it allowed)
//                is left out of training and scoring, and a point row with one is not
//                predicted: a result with a row per input row holds #N/A in every cell
//                of such a row. NaN and infinities are numbers, never missing. The least
//                row counts apply to the rows used; the bandwidth argument has no
//                missing cells.
//                The threads start and end within the call. GavrelMethodBand splits its
//                points over them.
//   "level"      a number strictly between 0 and 1 (default 0.95): GavrelMethodBand's level
//   "replicates" a whole number from 1 to 100000 (default 999): its bootstrap replicates
//   "seed"       a whole number from 0 to 2^53 (default 1): its generator's seed
//
// A host checks GavrelMethodVersion at load: its frame never changes, and the others'
// frames are those of revision GAVREL_METHODS_FRAMES.
//
// The header reads as C too.
#ifndef GAVREL_AUTOMATION_METHODS_EXPORTS_HPP
#define GAVREL_AUTOMATION_METHODS_EXPORTS_HPP

#include "exports.hpp"

/* The revision of the frames below; a host built against another one must not call
   anything but GavrelMethodVersion. */
#define GAVREL_METHODS_FRAMES 1

/* The stages of the bandwidth search, as the progress callback and the trace give them. */
#define GAVREL_STAGE_GRID 1    /* the grid of common factors */
#define GAVREL_STAGE_REFINE 2  /* the common factor refined by golden section */
#define GAVREL_STAGE_COLUMN 3  /* the per-column coordinate sweeps */
#define GAVREL_STAGE_CORNER 4  /* the local-linear method's corners: a subset of the columns linear */

/* A candidate's status in the trace. */
#define GAVREL_CANDIDATE_UNSCORED 0           /* some leave-one-out fit, or the score, not finite */
#define GAVREL_CANDIDATE_SCORED 1
#define GAVREL_CANDIDATE_UNSCORED_RESPONSES 2 /* unscored through the responses' size (an infinite
                                                 fit, or squared errors beyond the largest double) */

/* The search's progress: called on the calling thread after each candidate is scored,
   with the host's `context`, the candidate's stage, the candidates scored so far, the
   search's budget of candidates, the best score so far and its d bandwidths (valid only
   during the call; NaN and a null pointer while no candidate is scored). A non-zero
   return cancels the search. */
typedef int(__stdcall* GavrelProgress)(void* context, int stage, int calls, int budget, double best_score,
                                       const double* best_bandwidths, int d);

#ifdef __cplusplus
extern "C" {
#endif

GAVREL_ENTRY VARIANT* __stdcall GavrelMethodVersion(VARIANT* result);
GAVREL_ENTRY VARIANT* __stdcall GavrelMethodFit(VARIANT* result, VARIANT responses, VARIANT predictors,
                                                VARIANT bandwidth, VARIANT options);
GAVREL_ENTRY VARIANT* __stdcall GavrelMethodLooFit(VARIANT* result, VARIANT responses, VARIANT predictors,
                                                   VARIANT bandwidth, VARIANT options);
GAVREL_ENTRY VARIANT* __stdcall GavrelMethodPredict(VARIANT* result, VARIANT responses, VARIANT predictors,
                                                    VARIANT bandwidth, VARIANT points, VARIANT options);
GAVREL_ENTRY VARIANT* __stdcall GavrelMethodCvScore(VARIANT* result, VARIANT responses, VARIANT predictors,
                                                    VARIANT bandwidth, VARIANT options);
GAVREL_ENTRY VARIANT* __stdcall GavrelMethodBandwidth(VARIANT* result, VARIANT responses, VARIANT predictors,
                                                      GavrelProgress progress, void* context, VARIANT options);
GAVREL_ENTRY VARIANT* __stdcall GavrelMethodCvGrid(VARIANT* result, VARIANT responses, VARIANT predictors,
                                                   VARIANT options);
GAVREL_ENTRY VARIANT* __stdcall GavrelMethodSlope(VARIANT* result, VARIANT responses, VARIANT predictors,
                                                  VARIANT bandwidth, VARIANT points, VARIANT options);
GAVREL_ENTRY VARIANT* __stdcall GavrelMethodBand(VARIANT* result, VARIANT responses, VARIANT predictors,
                                                 VARIANT bandwidth, VARIANT points, VARIANT options);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* GAVREL_AUTOMATION_METHODS_EXPORTS_HPP */
