Attribute VB_Name = "GavrelFunctions"
' Gavrel: Nadaraya-Watson kernel regression (Gaussian kernel) in worksheet formulas,
' computed by Gavrel.dll and GavrelMethods.dll.
'
' Setup: import this file into the workbook's VBA project (File > Import File...), save
' the workbook as .xlsm (or .xlam), and put both modules, Gavrel.dll and GavrelMethods.dll,
' together in one of the folders where the module looks, in order:
'     <workbook folder>\x86\ (x64\ for 64-bit Office), then <workbook folder> itself;
'     the same in the local folder that OneDrive syncs the workbook to, when its path is a
'         OneDrive address (best effort: personal OneDrive and OneDrive for work or school);
'     %LOCALAPPDATA%\Gavrel\x86\ (or x64\): installed once for every workbook;
'     the usual Windows search.
' The module loads Gavrel.dll from the first of them that holds it, before the first call,
' and GavrelMethods.dll from the folder Gavrel.dll came from; nothing has to be registered
' or put on PATH. Run GavrelRegisterHelp once (or from Auto_Open) to describe the
' functions and their arguments in Insert Function.
'
' Worksheet functions (tables: one row per observation, one column per predictor):
'     =GavrelFit(responses, predictors, bandwidth, [method], [missing], [factors])
'                                                              fitted value at each row
'     =GavrelPredict(responses, predictors, bandwidth, points, [method], [missing], [factors])
'                                                              prediction at each point
'     =GavrelLooFit(responses, predictors, bandwidth, [method], [missing], [factors])
'                                                              each row fitted from the others
'     =GavrelCvScore(responses, predictors, bandwidth, [method], [missing], [factors])
'                                                              mean squared leave-one-out error
'     =GavrelSlope(responses, predictors, bandwidth, [points], [method], [missing], [factors])
'                                                              slope along each predictor
'     =GavrelBandwidth(responses, predictors, [lower], [upper], [gridSize], [perColumn], [method],
'             [threads], [missing], [factors])
'                                                              bandwidth with the least CV score
'     =GavrelCvGrid(responses, predictors, [lower], [upper], [gridSize], [method], [threads],
'             [missing], [factors])
'                                                              every bandwidth tried, with its score
'     =GavrelBand(responses, predictors, bandwidth, [points], [method], [level], [replicates], [seed],
'             [missing], [factors])
'                                                              pointwise band: lower, upper
'     =GavrelNormDist(x, h)                                     the kernel: normal density, sd h
'     =GavrelInfo()                                             which modules are loaded, from where
' GavrelFit, GavrelLooFit and GavrelPredict with the constant method, and GavrelNormDist,
' need only Gavrel.dll. GavrelCvScore, GavrelSlope, GavrelBandwidth, GavrelCvGrid, GavrelBand
' and every function with method "linear", missing "omit" or factors are computed by
' GavrelMethods.dll: while it is missing, or of another release, they give #VALUE!.
' GavrelInfo is volatile (it looks again at every
' recalculation); the others are not, so cells that showed #VALUE! before the modules were
' in place keep it until Ctrl+Alt+F9 (or the macro GavrelRecalculate) recalculates every
' formula. The results are arrays: they spill in Excel 365; in older versions select the
' output cells and confirm with Ctrl+Shift+Enter.
'
' bandwidth is one number, the kernel's standard deviation for every predictor, or a row
' of numbers, one per predictor column. Gavrel.dll has one bandwidth for all columns, so
' for the constant method a row h_1..h_d is passed by multiplying predictor column c (and
' points column c) by h_1 / h_c and passing h_1: the kernel product then changes by the
' same factor for every training row, which cancels between each weight and the sum of
' the weights, so the result is the estimator with bandwidth h_c on column c.
'
' method is "constant" (the default: Nadaraya-Watson, the kernel-weighted mean of the
' responses) or "linear" (local-linear: the kernel-weighted least-squares line at each
' point, less biased at the edges of the data and on slopes), in any case; up to 10
' predictor columns for "linear". With "linear" a row whose local system is too
' ill-conditioned to trust (such as a neighbourhood of one or two observations) is
' flagged, and shows #NUM!. This module only reads the tables and passes the optional
' arguments on; GavrelMethods.dll checks them and does the arithmetic.
'
' missing, the optional argument after method (after threads in GavrelBandwidth and
' GavrelCvGrid) of every function but GavrelNormDist and GavrelInfo, is "error" (the default: a blank, text or
' error cell gives its error or #VALUE!, as below) or "omit" (in any case): a row with a
' blank cell, the text "NA" or "#N/A" (exactly so; blanks around it allowed, "" too) or
' an error value in responses or predictors is left out of the fit and the scores, and its
' own result row shows #N/A, so that the results stay beside their rows; so does a row of
' points with one. NaN and infinities are numbers, never missing. With "omit" every
' function is computed by GavrelMethods.dll, the constant method too.
'
' Errors: a cell of the tables (responses, predictors, points, bandwidth) holding an error
' value gives that error; any other cell that is not a number (blank, text, TRUE/FALSE),
' tables whose row counts differ, a responses table of more than one column, a points
' table of another column count than the predictors, a bandwidth row of the wrong length,
' an optional argument of the wrong kind (an error value included), a method other than
' "constant" or "linear", or "linear" with more than 10 predictor columns give #VALUE!.
' The error values the modules return (#VALUE!, #NUM!) come through unchanged. A result
' cell whose value is not a finite number, such as a point with no training row within
' reach of the kernel (about 37 bandwidths), shows #NUM!, never a number; so do
' GavrelLooFit and GavrelCvScore with fewer than 2 rows, and an overflow or exhausted
' memory in this module. A range is first cut to the sheet's used rows, and trailing rows
' blank in responses and predictors alike (in points on their own) are dropped, so
' B2:B100000 or a whole column without a header works. If every function shows #VALUE!,
' =GavrelInfo() tells where the module looked for the DLLs.
Option Explicit

' The exports of Gavrel.dll and GavrelMethods.dll. Each takes its arguments on the stack
' (stdcall on 32-bit Windows); a table goes ByVal As Variant (the whole 16-byte VARIANT
' on the 32-bit stack), a Double ByVal. A function declared As Variant receives the
' caller's result through a hidden pointer passed ahead of the arguments, which is how
' the exports return theirs. GavrelMethodBandwidth's progress callback and its context
' are pointers (LongPtr); this module passes 0 for both, as a worksheet function has no
' way to show progress. GavrelMethods.dll takes every optional argument of a worksheet
' function in its last argument, options: Array(name, value, name, value, ...), in which
' a missing or Empty value counts as not given. VBA6 (Office 2007 and older, 32-bit only)
' has neither PtrSafe nor LongPtr.
#If VBA7 Then
Private Declare PtrSafe Function CheckAndRetVariant Lib "Gavrel.dll" (ByVal v As Variant) As Variant
Private Declare PtrSafe Function NormDist Lib "Gavrel.dll" (ByVal x As Double, ByVal h As Double) As Double
Private Declare PtrSafe Function Gavrel Lib "Gavrel.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Double) As Variant
Private Declare PtrSafe Function GavrelVali Lib "Gavrel.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Double, ByVal points As Variant) As Variant
Private Declare PtrSafe Function Gavrel_Cross Lib "Gavrel.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Double) As Variant

Private Declare PtrSafe Function GavrelMethodVersion Lib "GavrelMethods.dll" () As Variant
Private Declare PtrSafe Function GavrelMethodFit Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal options As Variant) As Variant
Private Declare PtrSafe Function GavrelMethodLooFit Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal options As Variant) As Variant
Private Declare PtrSafe Function GavrelMethodPredict Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal points As Variant, _
    ByVal options As Variant) As Variant
Private Declare PtrSafe Function GavrelMethodCvScore Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal options As Variant) As Variant
Private Declare PtrSafe Function GavrelMethodBandwidth Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal progress As LongPtr, ByVal context As LongPtr, _
    ByVal options As Variant) As Variant
Private Declare PtrSafe Function GavrelMethodCvGrid Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal options As Variant) As Variant
Private Declare PtrSafe Function GavrelMethodSlope Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal points As Variant, _
    ByVal options As Variant) As Variant

Private Declare PtrSafe Function GavrelMethodBand Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal points As Variant, _
    ByVal options As Variant) As Variant

Private Declare PtrSafe Function LoadLibraryExW Lib "kernel32" (ByVal fileName As LongPtr, _
    ByVal reserved As LongPtr, ByVal flags As Long) As LongPtr
Private Declare PtrSafe Function GetModuleHandleW Lib "kernel32" (ByVal lpModuleName As LongPtr) As LongPtr
Private Declare PtrSafe Function GetModuleFileNameW Lib "kernel32" (ByVal hModule As LongPtr, _
    ByVal buffer As LongPtr, ByVal size As Long) As Long
Private Declare PtrSafe Function GetProcAddress Lib "kernel32" (ByVal hModule As LongPtr, _
    ByVal procName As String) As LongPtr
Private Declare PtrSafe Function FormatMessageW Lib "kernel32" (ByVal flags As Long, _
    ByVal source As LongPtr, ByVal messageId As Long, ByVal languageId As Long, _
    ByVal buffer As LongPtr, ByVal size As Long, ByVal arguments As LongPtr) As Long
Private Declare PtrSafe Function MultiByteToWideChar Lib "kernel32" (ByVal codePage As Long, _
    ByVal flags As Long, ByVal multiByteText As LongPtr, ByVal byteCount As Long, _
    ByVal wideText As LongPtr, ByVal wideCount As Long) As Long
Private Declare PtrSafe Function GetEnvironmentVariableW Lib "kernel32" (ByVal name As LongPtr, _
    ByVal buffer As LongPtr, ByVal size As Long) As Long
#Else
Private Declare Function CheckAndRetVariant Lib "Gavrel.dll" (ByVal v As Variant) As Variant
Private Declare Function NormDist Lib "Gavrel.dll" (ByVal x As Double, ByVal h As Double) As Double
Private Declare Function Gavrel Lib "Gavrel.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Double) As Variant
Private Declare Function GavrelVali Lib "Gavrel.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Double, ByVal points As Variant) As Variant
Private Declare Function Gavrel_Cross Lib "Gavrel.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Double) As Variant

Private Declare Function GavrelMethodVersion Lib "GavrelMethods.dll" () As Variant
Private Declare Function GavrelMethodFit Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal options As Variant) As Variant
Private Declare Function GavrelMethodLooFit Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal options As Variant) As Variant
Private Declare Function GavrelMethodPredict Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal points As Variant, _
    ByVal options As Variant) As Variant
Private Declare Function GavrelMethodCvScore Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal options As Variant) As Variant
Private Declare Function GavrelMethodBandwidth Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal progress As Long, ByVal context As Long, _
    ByVal options As Variant) As Variant
Private Declare Function GavrelMethodCvGrid Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal options As Variant) As Variant
Private Declare Function GavrelMethodSlope Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal points As Variant, _
    ByVal options As Variant) As Variant

Private Declare Function GavrelMethodBand Lib "GavrelMethods.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Variant, ByVal points As Variant, _
    ByVal options As Variant) As Variant

Private Declare Function LoadLibraryExW Lib "kernel32" (ByVal fileName As Long, _
    ByVal reserved As Long, ByVal flags As Long) As Long
Private Declare Function GetModuleHandleW Lib "kernel32" (ByVal lpModuleName As Long) As Long
Private Declare Function GetModuleFileNameW Lib "kernel32" (ByVal hModule As Long, _
    ByVal buffer As Long, ByVal size As Long) As Long
Private Declare Function GetProcAddress Lib "kernel32" (ByVal hModule As Long, _
    ByVal procName As String) As Long
Private Declare Function FormatMessageW Lib "kernel32" (ByVal flags As Long, _
    ByVal source As Long, ByVal messageId As Long, ByVal languageId As Long, _
    ByVal buffer As Long, ByVal size As Long, ByVal arguments As Long) As Long
Private Declare Function MultiByteToWideChar Lib "kernel32" (ByVal codePage As Long, _
    ByVal flags As Long, ByVal multiByteText As Long, ByVal byteCount As Long, _
    ByVal wideText As Long, ByVal wideCount As Long) As Long
Private Declare Function GetEnvironmentVariableW Lib "kernel32" (ByVal name As Long, _
    ByVal buffer As Long, ByVal size As Long) As Long
#End If

#If Win64 Then
Private Const BitnessFolder As String = "x64"
Private Const Bitness As String = "64-bit"
#Else
Private Const BitnessFolder As String = "x86"
Private Const Bitness As String = "32-bit"
#End If

Private Const ModuleName As String = "Gavrel.dll"
Private Const MethodsName As String = "GavrelMethods.dll"
' The revision of GavrelMethods.dll's frames that the Declares above are written for:
' GavrelMethodVersion gives the module's; a module with another is not called.
Private Const MethodsFrames As Long = 1
' The names the Declares use, for GavrelInfo's check of each module's exports.
Private Const GavrelExports As String = "CheckAndRetVariant NormDist Gavrel GavrelVali Gavrel_Cross"
Private Const MethodsExports As String = "GavrelMethodVersion GavrelMethodFit GavrelMethodLooFit " & _
    "GavrelMethodPredict GavrelMethodCvScore GavrelMethodBandwidth GavrelMethodCvGrid GavrelMethodSlope GavrelMethodBand"

Private Const LoadWithAlteredSearchPath As Long = &H8
Private Const ErrorBadExeFormat As Long = 193  ' LoadLibrary's error for a module of the other bitness
Private Const FormatMessageFromSystem As Long = &H1000
Private Const FormatMessageIgnoreInserts As Long = &H200
Private Const CodePageUtf8 As Long = 65001

' What a workbook's path is (the demo's WorkbookPathKind).
Private Const PathUnsaved As Long = 0
Private Const PathFolder As Long = 1
Private Const PathSynced As Long = 2
Private Const PathWebUnmapped As Long = 3

' Sheet error numbers, as CVErr takes them (the host's xlErrValue, xlErrNum).
Private Const ErrValue As Long = 2015
Private Const ErrNum As Long = 2036

' What GavrelInfo adds when a module is missing or stale.
Private Const MethodsNeeded As String = "GavrelCvScore, GavrelSlope, GavrelBandwidth, GavrelCvGrid, GavrelBand and the method " & _
    """linear"" give #VALUE! until it is there"
Private Const RecalculateNote As String = "once the DLLs are in place, press Ctrl+Alt+F9 (or run the " & _
    "macro GavrelRecalculate): cells that showed #VALUE! keep it until every formula is recalculated"

' The bytes of a Double, for telling finite values from infinities and NaN.
Private Type DoubleValue
    number As Double
End Type
Private Type DoubleWords
    low As Long
    high As Long
End Type

' =GavrelFit(responses, predictors, bandwidth, [method], [missing], [factors])
'   responses: n x 1 (one value per observation); predictors: n x d; bandwidth: a number
'   or a row of d numbers; method: "constant" (the default) or "linear". Result: n x 1, at
'   each observation's predictors the kernel-weighted mean of all responses (constant) or
'   the kernel-weighted least-squares line's value (linear), the observation itself
'   included. missing: as at the top of this module.
'   factors: the positions within predictors (1 for its first column) of the columns that
'   are unordered factors, one number or several ({2,3}, or a range of them); their cells
'   are levels, text compared exactly or numbers. A factor's entry in bandwidth is its rho
'   from 0 to 1 (GavrelBandwidth gives it), and bandwidth then has one entry per column.
'   With missing "omit", a factor's blank, NA, #N/A or error cell is missing, not a level.
'   The same argument, last, in GavrelLooFit, GavrelPredict, GavrelCvScore, GavrelSlope,
'   GavrelBandwidth and GavrelCvGrid. Needs GavrelMethods.dll.
Public Function GavrelFit(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, Optional ByVal method As Variant, Optional ByVal missing As Variant, _
        Optional ByVal factors As Variant) As Variant
Attribute GavrelFit.VB_Description = "Kernel regression fit at every observation: the Gaussian-kernel weighted mean of the responses (Nadaraya-Watson), or with method linear the local-linear fit."
    GavrelFit = FitEveryRow(responses, predictors, bandwidth, False, method, missing, factors)
End Function

' =GavrelLooFit(responses, predictors, bandwidth, [method], [missing], [factors])
'   As GavrelFit, but each row is fitted from all the other rows (leave-one-out); #NUM!
'   for fewer than 2 rows, where there is nothing to fit from.
Public Function GavrelLooFit(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, Optional ByVal method As Variant, Optional ByVal missing As Variant, _
        Optional ByVal factors As Variant) As Variant
Attribute GavrelLooFit.VB_Description = "Leave-one-out fit: each observation fitted from all the other observations (method: constant or linear)."
    GavrelLooFit = FitEveryRow(responses, predictors, bandwidth, True, method, missing, factors)
End Function

' =GavrelPredict(responses, predictors, bandwidth, points, [method], [missing], [factors])
'   responses n x 1, predictors n x d and method as for GavrelFit; points: m x d, the places
'   to predict at, with the predictors' columns in the same order (for d > 1, a 1-D array
'   of d numbers, such as {35,140,50}, is one point). Result: m x 1.
Public Function GavrelPredict(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, ByVal points As Variant, Optional ByVal method As Variant, _
        Optional ByVal missing As Variant, Optional ByVal factors As Variant) As Variant
Attribute GavrelPredict.VB_Description = "Kernel regression prediction at new points from the observations' responses and predictors (method: constant or linear)."
    On Error GoTo Failed
    Dim y As Variant, x As Variant, p As Variant, h As Variant, keepCells As Boolean
    keepCells = KeepsCells(missing, factors)
    y = TrainingTables(responses, predictors, x, keepCells)
    If IsError(y) Then GavrelPredict = y: Exit Function
    p = PointsTable(CellValues(points), x, keepCells)
    If IsError(p) Then GavrelPredict = p: Exit Function
    If keepCells Or Not IsConstantMethod(method) Then
        h = BandwidthTable(bandwidth)
        If IsError(h) Then GavrelPredict = h: Exit Function
        If Not MethodsReady() Then GavrelPredict = CVErr(ErrValue): Exit Function
        GavrelPredict = SheetResult(GavrelMethodPredict(y, x, h, p, _
            MethodOptions(method, missing, factors)))
        Exit Function
    End If
    h = BandwidthsOf(bandwidth, UBound(x, 2))
    If IsError(h) Then GavrelPredict = h: Exit Function
    LoadGavrel
    GavrelPredict = SheetResult(GavrelVali(y, ScaledColumns(x, h), h(1), ScaledColumns(p, h)))
    Exit Function
Failed:
    GavrelPredict = ArithmeticOrValueError(Err.Number)
End Function

' =GavrelSlope(responses, predictors, bandwidth, [points], [method], [missing], [factors])
'   The slopes of the fit by method, as for GavrelFit: dm/dx_k, one column per predictor
'   column, in the response's units per unit of that predictor; at each observation when
'   points is omitted (or blank), else at each row of points (m x d, as for GavrelPredict).
'   Result: n x d (or m x d). The constant method's is the exact derivative of its
'   weighted mean; the linear method's the slope of the local line, not the derivative of
'   the fitted curve. A row with no fit (no observation within reach, or a flagged row)
'   shows #NUM! in every column. There is no leave-one-out slope. A factor column has no
'   slope: its column shows #N/A, the others' slopes taken with its weights, and a point
'   whose level the observations lack shows #N/A in every column. Needs GavrelMethods.dll.
Public Function GavrelSlope(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, Optional ByVal points As Variant, Optional ByVal method As Variant, _
        Optional ByVal missing As Variant, Optional ByVal factors As Variant) As Variant
Attribute GavrelSlope.VB_Description = "Slope of the kernel regression fit along each predictor, at every observation or at new points (method: constant or linear)."
    On Error GoTo Failed
    Dim y As Variant, x As Variant, p As Variant, h As Variant, pointValues As Variant, keepCells As Boolean
    keepCells = KeepsCells(missing, factors)
    y = TrainingTables(responses, predictors, x, keepCells)
    If IsError(y) Then GavrelSlope = y: Exit Function
    If Not IsMissing(points) Then pointValues = CellValues(points)
    If Not IsEmpty(pointValues) Then
        p = PointsTable(pointValues, x, keepCells)
        If IsError(p) Then GavrelSlope = p: Exit Function
    End If
    h = BandwidthTable(bandwidth)
    If IsError(h) Then GavrelSlope = h: Exit Function
    If Not MethodsReady() Then GavrelSlope = CVErr(ErrValue): Exit Function
    GavrelSlope = SheetResult(GavrelMethodSlope(y, x, h, p, MethodOptions(method, missing, factors)))
    Exit Function
Failed:
    GavrelSlope = ArithmeticOrValueError(Err.Number)
End Function

' =GavrelCvScore(responses, predictors, bandwidth, [method], [missing], [factors])
'   The leave-one-out cross-validation score of a bandwidth: the mean over the rows of
'   (response - leave-one-out fit)^2, the fit by method as for GavrelLooFit. #NUM! when
'   some row has no other row within reach (or, for the linear method, is flagged), when
'   the score is not a finite number, or for fewer than 2 rows. Needs GavrelMethods.dll.
Public Function GavrelCvScore(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, Optional ByVal method As Variant, Optional ByVal missing As Variant, _
        Optional ByVal factors As Variant) As Variant
Attribute GavrelCvScore.VB_Description = "Leave-one-out cross-validation score of a bandwidth: the mean squared leave-one-out error (method: constant or linear)."
    On Error GoTo Failed
    Dim y As Variant, x As Variant, h As Variant
    y = TrainingTables(responses, predictors, x, KeepsCells(missing, factors))
    If IsError(y) Then GavrelCvScore = y: Exit Function
    h = BandwidthTable(bandwidth)
    If IsError(h) Then GavrelCvScore = h: Exit Function
    If Not MethodsReady() Then GavrelCvScore = CVErr(ErrValue): Exit Function
    GavrelCvScore = SingleValue(SheetResult(GavrelMethodCvScore(y, x, h, _
        MethodOptions(method, missing, factors))))
    Exit Function
Failed:
    GavrelCvScore = ArithmeticOrValueError(Err.Number)
End Function

' =GavrelBandwidth(responses, predictors, [lower], [upper], [gridSize], [perColumn], [method],
'                  [threads], [missing], [factors])
'   The bandwidth with the least leave-one-out CV score of the method's fit ("constant",
'   the default, or "linear"), searched by GavrelMethods.dll: first gridSize candidates
'   (30 if not given), t * s_c for predictor column c, s_c the column's standard
'   deviation, t spaced evenly in logarithm; lower and upper bound the bandwidth of the
'   first predictor column. Then t is refined between the best candidate's neighbours,
'   and with several predictor columns and perColumn TRUE (the default) each column's
'   bandwidth in turn; perColumn FALSE keeps the bandwidths in the ratio of the spreads.
'   Result: a number for one predictor column, a row of d bandwidths (one per column,
'   ready to pass as bandwidth) for several; #NUM! if no candidate has a finite score.
'   threads: how many threads each leave-one-out fit is split over, 1 to 64 (default the
'   computer's logical processors, at most 8); every count gives the same result.
Public Function GavrelBandwidth(ByVal responses As Variant, ByVal predictors As Variant, _
        Optional ByVal lower As Variant, Optional ByVal upper As Variant, _
        Optional ByVal gridSize As Variant, Optional ByVal perColumn As Variant, _
        Optional ByVal method As Variant, Optional ByVal threads As Variant, _
        Optional ByVal missing As Variant, Optional ByVal factors As Variant) As Variant
Attribute GavrelBandwidth.VB_Description = "The bandwidth with the least leave-one-out cross-validation score: a grid, refined, then one bandwidth per predictor column (method: constant or linear)."
    On Error GoTo Failed
    Dim y As Variant, x As Variant, options As Variant
    y = TrainingTables(responses, predictors, x, KeepsCells(missing, factors))
    If IsError(y) Then GavrelBandwidth = y: Exit Function
    If Not MethodsReady() Then GavrelBandwidth = CVErr(ErrValue): Exit Function
    options = Array("lower", OptionValue(lower), "upper", OptionValue(upper), "gridSize", OptionValue(gridSize), _
        "perColumn", OptionValue(perColumn), "method", OptionValue(method), "threads", OptionValue(threads), _
        "missing", OptionValue(missing), "factors", OptionValue(factors))
    GavrelBandwidth = SingleValue(SheetResult(GavrelMethodBandwidth(y, x, 0, 0, options)))
    Exit Function
Failed:
    GavrelBandwidth = ArithmeticOrValueError(Err.Number)
End Function

' =GavrelCvGrid(responses, predictors, [lower], [upper], [gridSize], [method], [threads],
'               [missing], [factors])
'   The grid candidates of GavrelBandwidth with their scores, for plotting the CV curve:
'   gridSize rows of d + 1 columns, the bandwidth of each predictor column and the
'   score (#NUM! where some row has no other row within reach, or is flagged); threads as
'   for GavrelBandwidth.
Public Function GavrelCvGrid(ByVal responses As Variant, ByVal predictors As Variant, _
        Optional ByVal lower As Variant, Optional ByVal upper As Variant, _
        Optional ByVal gridSize As Variant, Optional ByVal method As Variant, _
        Optional ByVal threads As Variant, Optional ByVal missing As Variant, _
        Optional ByVal factors As Variant) As Variant
Attribute GavrelCvGrid.VB_Description = "Every bandwidth of the grid of GavrelBandwidth with its cross-validation score, for a chart (method: constant or linear)."
    On Error GoTo Failed
    Dim y As Variant, x As Variant, options As Variant
    y = TrainingTables(responses, predictors, x, KeepsCells(missing, factors))
    If IsError(y) Then GavrelCvGrid = y: Exit Function
    If Not MethodsReady() Then GavrelCvGrid = CVErr(ErrValue): Exit Function
    options = Array("lower", OptionValue(lower), "upper", OptionValue(upper), "gridSize", OptionValue(gridSize), _
        "method", OptionValue(method), "threads", OptionValue(threads), "missing", OptionValue(missing), _
        "factors", OptionValue(factors))
    GavrelCvGrid = SheetResult(GavrelMethodCvGrid(y, x, options))
    Exit Function
Failed:
    GavrelCvGrid = ArithmeticOrValueError(Err.Number)
End Function

' =GavrelBand(responses, predictors, bandwidth, [points], [method], [level], [replicates], [seed],
'             [missing], [factors])
'   The pointwise confidence band of the fit (method as for GavrelFit) at each observation,
'   or with points (as for GavrelPredict) at each point: two columns, the lower and the
'   upper bound, by the wild bootstrap of the residuals. It is a band for the curve
'   smoothed at this bandwidth, not for the true curve: it leaves out the smoothing's
'   bias and the bandwidth's own uncertainty, and it is too narrow where few observations
'   lie within reach. level: 0.95 if not given; replicates: 999 (1 to 100000; the cost is
'   about that many extra columns of one fit); seed: 1, a whole number from 0 to 2^53 (the
'   same seed gives the same band). #NUM! where the fit itself is; #N/A in both columns of
'   a point whose level of a factor the observations lack. Needs GavrelMethods.dll.
Public Function GavrelBand(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, Optional ByVal points As Variant, Optional ByVal method As Variant, _
        Optional ByVal level As Variant, Optional ByVal replicates As Variant, _
        Optional ByVal seed As Variant, Optional ByVal missing As Variant, _
        Optional ByVal factors As Variant) As Variant
Attribute GavrelBand.VB_Description = "Pointwise confidence band of the fit (wild bootstrap of the residuals): lower and upper bound at each observation or point (method: constant or linear)."
    On Error GoTo Failed
    Dim y As Variant, x As Variant, p As Variant, h As Variant, options As Variant
    Dim keepCells As Boolean
    keepCells = KeepsCells(missing, factors)
    y = TrainingTables(responses, predictors, x, keepCells)
    If IsError(y) Then GavrelBand = y: Exit Function
    p = Empty
    If Not IsMissing(points) Then
        p = PointsTable(CellValues(points), x, keepCells)
        If IsError(p) Then GavrelBand = p: Exit Function
    End If
    h = BandwidthTable(bandwidth)
    If IsError(h) Then GavrelBand = h: Exit Function
    If Not MethodsReady() Then GavrelBand = CVErr(ErrValue): Exit Function
    options = Array("method", OptionValue(method), "level", OptionValue(level), _
        "replicates", OptionValue(replicates), "seed", OptionValue(seed), "missing", OptionValue(missing), _
        "factors", OptionValue(factors))
    GavrelBand = SheetResult(GavrelMethodBand(y, x, h, p, options))
    Exit Function
Failed:
    GavrelBand = ArithmeticOrValueError(Err.Number)
End Function

' =GavrelNormDist(x, h): the density at x of the normal distribution with mean 0 and
' standard deviation h, the kernel factor of the estimators, bit for bit; #NUM! where it
' is not a finite number (h = 0, say). A negative h gives the negated density.
Public Function GavrelNormDist(ByVal x As Double, ByVal h As Double) As Variant
Attribute GavrelNormDist.VB_Description = "The kernel: the density at x of the normal distribution with mean 0 and standard deviation h."
    On Error GoTo Failed
    LoadGavrel
    GavrelNormDist = SheetResult(NormDist(x, h))
    Exit Function
Failed:
    GavrelNormDist = ArithmeticOrValueError(Err.Number)
End Function

' =GavrelInfo(): where Gavrel.dll was loaded from, or every place it was looked for and
' why each failed; what the workbook's path meant for the search (never saved, a OneDrive
' address and its synced folder, a web address with no synced folder); then whether
' GavrelMethods.dll was loaded beside it, and is of this module's frames revision. Names
' every export the Declares use that a module lacks. Volatile; it keeps nothing between
' calls, so a reset of the VBA project changes nothing it says.
Public Function GavrelInfo() As String
Attribute GavrelInfo.VB_Description = "Where Gavrel.dll and GavrelMethods.dll were loaded from, or where they were looked for and why it failed."
    On Error GoTo Failed
    Application.Volatile
    Dim report As String, note As String, folder As String, kind As Long, info As String, version As Variant
    kind = FolderOfWorkbook(ThisWorkbook.Path, folder)
    note = WorkbookPathNote(kind, folder)
    If Len(note) > 0 Then note = "; " & note
    report = LoadGavrel()
    If LoadedModule(ModuleName) = 0 Then
        GavrelInfo = ModuleName & " (" & Bitness & ") not found" & note & "; tried:" & report & vbLf & RecalculateNote
        Exit Function
    End If
    info = ModuleName & " (" & Bitness & ") loaded from " & LoadedPath(ModuleName) & note & _
        MissingExports(ModuleName, GavrelExports) & vbLf & MethodsName
    report = LoadMethods()  ' Gavrel.dll is loaded: only GavrelMethods.dll's failure, if any
    version = MethodsVersion()
    If LoadedModule(MethodsName) = 0 Then
        info = info & " not found beside it:" & report & vbLf & MethodsNeeded & "; " & RecalculateNote
    ElseIf IsArray(version) Then
        If version(1) = MethodsFrames Then
            info = info & " " & version(0) & " loaded from " & LoadedPath(MethodsName) & _
                MissingExports(MethodsName, MethodsExports)
        Else
            info = info & " at " & LoadedPath(MethodsName) & " is of another release (frames revision " & _
                version(1) & ", this module's is " & MethodsFrames & "): put the one of this module's " & _
                "release beside Gavrel.dll; " & MethodsNeeded & "; " & RecalculateNote
        End If
    Else
        info = info & " at " & LoadedPath(MethodsName) & " gives no frames revision" & _
            MissingExports(MethodsName, MethodsExports) & ": put the one of this module's release beside " & _
            "Gavrel.dll; " & MethodsNeeded & "; " & RecalculateNote
    End If
    GavrelInfo = info
    Exit Function
Failed:
    GavrelInfo = ModuleName & ": " & Err.Description
End Function

' Recalculates every formula of the open workbooks, as Ctrl+Alt+F9 does. Excel recomputes
' a formula only when its inputs change, so cells that showed #VALUE! while a DLL was
' missing keep it after the DLL is put in place, until this or Ctrl+Alt+F9.
Public Sub GavrelRecalculate()
    Application.CalculateFull
End Sub

' The fitted values at the rows of a worksheet call: Gavrel or Gavrel_Cross for the
' constant method with missing values refused and no factors, GavrelMethodFit or
' GavrelMethodLooFit for any other.
Private Function FitEveryRow(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, ByVal leaveOneOut As Boolean, Optional ByVal method As Variant, _
        Optional ByVal missing As Variant, Optional ByVal factors As Variant) As Variant
    On Error GoTo Failed
    Dim y As Variant, x As Variant, h As Variant, options As Variant, keepCells As Boolean
    keepCells = KeepsCells(missing, factors)
    y = TrainingTables(responses, predictors, x, keepCells)
    If IsError(y) Then FitEveryRow = y: Exit Function
    If keepCells Or Not IsConstantMethod(method) Then
        h = BandwidthTable(bandwidth)
        If IsError(h) Then FitEveryRow = h: Exit Function
        If Not MethodsReady() Then FitEveryRow = CVErr(ErrValue): Exit Function
        options = MethodOptions(method, missing, factors)
        If leaveOneOut Then
            FitEveryRow = SheetResult(GavrelMethodLooFit(y, x, h, options))
        Else
            FitEveryRow = SheetResult(GavrelMethodFit(y, x, h, options))
        End If
        Exit Function
    End If
    h = BandwidthsOf(bandwidth, UBound(x, 2))
    If IsError(h) Then FitEveryRow = h: Exit Function
    ' With one row Gavrel.dll gives +0.0 for the row left out; there is nothing to fit from.
    If leaveOneOut And UBound(x, 1) < 2 Then FitEveryRow = CVErr(ErrNum): Exit Function
    LoadGavrel
    If leaveOneOut Then
        FitEveryRow = SheetResult(Gavrel_Cross(y, ScaledColumns(x, h), h(1)))
    Else
        FitEveryRow = SheetResult(Gavrel(y, ScaledColumns(x, h), h(1)))
    End If
    Exit Function
Failed:
    FitEveryRow = ArithmeticOrValueError(Err.Number)
End Function

' Whether a worksheet call asks for the constant method, which Gavrel.dll computes alone:
' method missing, blank, or "constant" in any case with spaces or tabs around it, as
' GavrelMethods.dll reads it. Any other value goes to GavrelMethods.dll, which takes
' "linear" and gives #VALUE! for the rest.
Private Function IsConstantMethod(Optional ByVal method As Variant) As Boolean
    IsConstantMethod = IsDefaultOrWord("constant", method)
End Function

' Whether a worksheet call refuses missing values, as this module does alone: missing
' not given, blank, or "error" in any case with spaces or tabs around it, as
' GavrelMethods.dll reads it. Any other value goes to GavrelMethods.dll with the cells as
' they are: it takes "omit" and gives #VALUE! for the rest.
Private Function IsErrorMissing(Optional ByVal missing As Variant) As Boolean
    IsErrorMissing = IsDefaultOrWord("error", missing)
End Function

' Whether an optional argument arg is not given, blank, or the text word (in lower case) in
' any case with spaces or tabs around it, as GavrelMethods.dll reads its words.
Private Function IsDefaultOrWord(ByVal word As String, Optional ByVal arg As Variant) As Boolean
    Dim given As Variant
    If IsMissing(arg) Then IsDefaultOrWord = True: Exit Function
    given = OptionValue(arg)
    If IsEmpty(given) Then IsDefaultOrWord = True: Exit Function
    If VarType(given) = vbString Then IsDefaultOrWord = (LCase$(Trim$(Replace(given, vbTab, " "))) = word)
End Function

' Whether a worksheet call declares factor columns: factors given and not blank.
Private Function HasFactors(Optional ByVal factors As Variant) As Boolean
    If IsMissing(factors) Then Exit Function
    HasFactors = Not IsEmpty(OptionValue(factors))
End Function

' Whether a worksheet call passes its tables' cells as they are to GavrelMethods.dll,
' which reads them: with missing other than "error" (its missing cells) or with factors
' (their levels' text).
Private Function KeepsCells(Optional ByVal missing As Variant, Optional ByVal factors As Variant) As Boolean
    KeepsCells = Not IsErrorMissing(missing) Or HasFactors(factors)
End Function

' The options of the fits, the prediction, the slopes and the score.
Private Function MethodOptions(Optional ByVal method As Variant, Optional ByVal missing As Variant, _
        Optional ByVal factors As Variant) As Variant
    MethodOptions = Array("method", OptionValue(method), "missing", OptionValue(missing), _
        "factors", OptionValue(factors))
End Function

' An optional argument as the value that goes into the options: a range's Value2 (one
' cell's value, Empty when blank, or an array for several cells, which the module
' refuses), anything else as it is, a missing argument as missing.
Private Function OptionValue(Optional ByVal arg As Variant) As Variant
    If IsObject(arg) Then OptionValue = arg.Value2 Else OptionValue = arg
End Function

' A 1 x 1 result as its one value, so that a single number is one in VBA code too.
Private Function SingleValue(ByVal result As Variant) As Variant
    SingleValue = result
    If ArrayRank(result) <> 2 Then Exit Function
    If UBound(result, 1) = LBound(result, 1) And UBound(result, 2) = LBound(result, 2) Then
        SingleValue = result(LBound(result, 1), LBound(result, 2))
    End If
End Function

' Responses and predictors of a worksheet call as tables: returns the responses (or an
' error value) and sets x to the predictors. One responses column, the same row counts,
' after the trailing rows blank in both are dropped (the demo's SelectColumns). With
' keepCells the cells stay as they are (TableFromValues), for missing "omit" and for
' factor columns' text.
Private Function TrainingTables(ByVal responses As Variant, ByVal predictors As Variant, _
        ByRef x As Variant, Optional ByVal keepCells As Boolean = False) As Variant
    Dim y As Variant, yValues As Variant, xValues As Variant, rowCount As Long
    yValues = CellValues(responses)
    xValues = CellValues(predictors)
    rowCount = RowsBeforeTrailingBlanks(yValues, xValues)
    y = TableFromValues(yValues, rowCount, False, keepCells)
    If IsError(y) Then TrainingTables = y: Exit Function
    x = TableFromValues(xValues, rowCount, False, keepCells)
    If IsError(x) Then TrainingTables = x: Exit Function
    If UBound(y, 2) <> 1 Or UBound(y, 1) <> UBound(x, 1) Then
        TrainingTables = CVErr(ErrValue): Exit Function
    End If
    TrainingTables = y
End Function

' A bandwidth argument as a 2-D array of Doubles with bounds from 1 (see TableFromValues):
' one number, or a row or column of them; a 1-D array, such as {1,2,3}, is a row.
Private Function BandwidthTable(ByVal arg As Variant) As Variant
    BandwidthTable = TableFromValues(CellValues(arg), -1, True)
End Function

' The cells of a table argument: a range's values, the range first cut to the rows of its
' sheet's used range (a whole column reaches a million rows); an array or a single value
' as it is. Empty for a range wholly below the used range, #VALUE! for several areas.
Private Function CellValues(ByVal arg As Variant) As Variant
    Dim usedRows As Long
    If Not IsObject(arg) Then CellValues = arg: Exit Function
    If TypeName(arg) = "Range" Then
        ' A range of several areas, such as (B2:B10,B20:B30), is not one table.
        If arg.Areas.Count > 1 Then CellValues = CVErr(ErrValue): Exit Function
        With arg.Worksheet.UsedRange
            usedRows = .Row + .Rows.Count - arg.Row
        End With
        If usedRows < 1 Then Exit Function
        If usedRows < arg.Rows.Count Then Set arg = arg.Resize(usedRows)
    End If
    CellValues = arg.Value2
End Function

' The rows of two blocks of cell values side by side (others Empty for one alone) that
' are left when the trailing rows blank in both are dropped (the demo's
' RowsBeforeTrailingBlanks); -1, all rows, when neither is a 2-D block. Only 2-D blocks,
' what a range gives, are cut (TableFromValues).
Private Function RowsBeforeTrailingBlanks(ByRef values As Variant, ByRef others As Variant) As Long
    Dim a As Long, b As Long
    If ArrayRank(values) <> 2 And ArrayRank(others) <> 2 Then RowsBeforeTrailingBlanks = -1: Exit Function
    a = LastFilledRow(values)
    b = LastFilledRow(others)
    If b > a Then a = b
    RowsBeforeTrailingBlanks = a
End Function

' The number of the last row of a 2-D block of cell values that is not blank, counted
' from 1; 0 when every row is blank or for values that are not a 2-D block.
Private Function LastFilledRow(ByRef values As Variant) As Long
    Dim r As Long, c As Long
    If ArrayRank(values) <> 2 Then Exit Function
    For r = UBound(values, 1) To LBound(values, 1) Step -1
        For c = LBound(values, 2) To UBound(values, 2)
            If Not IsBlankCell(values(r, c)) Then
                LastFilledRow = r - LBound(values, 1) + 1
                Exit Function
            End If
        Next c
    Next r
End Function

' A cell with nothing in it, or only spaces and tabs (as a formula giving "" leaves it).
Private Function IsBlankCell(ByVal cell As Variant) As Boolean
    If IsEmpty(cell) Then IsBlankCell = True: Exit Function
    If VarType(cell) = vbString Then IsBlankCell = (Len(Trim$(Replace(cell, vbTab, " "))) = 0)
End Function

' The points of a prediction, a band or slopes as a table of the training predictors' d
' columns (#VALUE! for another width): a 1-D array is one point when d > 1.
Private Function PointsTable(ByRef pointValues As Variant, ByRef x As Variant, ByVal keepCells As Boolean) As Variant
    Dim p As Variant
    p = TableFromValues(pointValues, RowsBeforeTrailingBlanks(pointValues, Empty), UBound(x, 2) > 1, keepCells)
    If Not IsError(p) Then
        If UBound(p, 2) <> UBound(x, 2) Then p = CVErr(ErrValue)
    End If
    PointsTable = p
End Function

' Cell values as a 2-D array of Doubles with bounds from 1: a 2-D block (its first
' rowCount rows; all for -1), a 1-D array (a column, or one row when oneDimensionalAsRow)
' or a single number (1 x 1). An error cell gives its error; any other cell that is not a
' number (blank, text, TRUE/FALSE) gives #VALUE!, and so do no rows at all. With keepCells
' the array is of Variants holding the cells as they are, for GavrelMethods.dll to read
' (missing "omit", factors).
Private Function TableFromValues(ByRef values As Variant, ByVal rowCount As Long, _
        ByVal oneDimensionalAsRow As Boolean, Optional ByVal keepCells As Boolean = False) As Variant
    Dim rows As Long, colCount As Long, r As Long, c As Long
    Dim rowBase As Long, colBase As Long, cell As Variant, rank As Long
    rank = ArrayRank(values)
    Select Case rank
    Case 0
        rows = 1: colCount = 1
    Case 1
        rowBase = LBound(values, 1)
        If oneDimensionalAsRow Then
            rows = 1: colCount = UBound(values, 1) - rowBase + 1
        Else
            rows = UBound(values, 1) - rowBase + 1: colCount = 1
        End If
    Case 2
        rowBase = LBound(values, 1): colBase = LBound(values, 2)
        rows = UBound(values, 1) - rowBase + 1
        colCount = UBound(values, 2) - colBase + 1
    Case Else
        TableFromValues = CVErr(ErrValue): Exit Function
    End Select
    If rank = 2 And rowCount >= 0 And rowCount < rows Then rows = rowCount
    If rows < 1 Or colCount < 1 Then TableFromValues = CVErr(ErrValue): Exit Function

    Dim table() As Double, cells() As Variant
    If keepCells Then ReDim cells(1 To rows, 1 To colCount) Else ReDim table(1 To rows, 1 To colCount)
    For r = 1 To rows
        For c = 1 To colCount
            Select Case rank
            Case 0: cell = values
            Case 1
                If oneDimensionalAsRow Then cell = values(rowBase + c - 1) Else cell = values(rowBase + r - 1)
            Case 2: cell = values(rowBase + r - 1, colBase + c - 1)
            End Select
            If keepCells Then
                cells(r, c) = cell
            Else
                Select Case VarType(cell)
                Case vbDouble, vbSingle, vbLong, vbInteger, vbByte, vbCurrency, vbDecimal, vbDate, 20
                    table(r, c) = CDbl(cell)  ' 20: LongLong, in 64-bit VBA
                Case vbError
                    TableFromValues = cell: Exit Function
                Case Else
                    TableFromValues = CVErr(ErrValue): Exit Function
                End Select
            End If
        Next c
    Next r
    If keepCells Then TableFromValues = cells Else TableFromValues = table
End Function

' The number of dimensions of an array, 0 for anything else.
Private Function ArrayRank(ByRef values As Variant) As Long
    Dim k As Long, bound As Long
    If Not IsArray(values) Then Exit Function
    On Error GoTo Done
    For k = 1 To 60
        bound = UBound(values, k)
        ArrayRank = k
    Next k
Done:
End Function

' Bandwidths for d predictor columns: one number for all, or d numbers in a row or a
' column (a range or an array). Returns an array 1 To d, or an error value.
Private Function BandwidthsOf(ByVal bandwidth As Variant, ByVal d As Long) As Variant
    Dim table As Variant, cellCount As Long, r As Long, c As Long, k As Long
    table = BandwidthTable(bandwidth)
    If IsError(table) Then BandwidthsOf = table: Exit Function
    cellCount = UBound(table, 1) * UBound(table, 2)
    If cellCount <> 1 And cellCount <> d Then BandwidthsOf = CVErr(ErrValue): Exit Function
    If cellCount <> 1 And UBound(table, 1) <> 1 And UBound(table, 2) <> 1 Then
        BandwidthsOf = CVErr(ErrValue): Exit Function
    End If
    Dim h() As Variant
    ReDim h(1 To d)
    If cellCount = 1 Then
        ' One bandwidth for all columns goes to Gavrel.dll as it is.
        For k = 1 To d
            h(k) = table(1, 1)
        Next k
    Else
        ' Scaling by h_1 / h_c means bandwidth h_c only for positive bandwidths.
        For r = 1 To UBound(table, 1)
            For c = 1 To UBound(table, 2)
                k = k + 1
                h(k) = table(r, c)
                If Not h(k) > 0 Then BandwidthsOf = CVErr(ErrNum): Exit Function
            Next c
        Next r
    End If
    BandwidthsOf = h
End Function

' The table with column c multiplied by h_1 / h_c for c >= 2; column 1, and columns whose
' bandwidth equals h_1, are left exactly as they are.
Private Function ScaledColumns(ByVal table As Variant, ByVal h As Variant) As Variant
    Dim r As Long, c As Long, factor As Double
    For c = 2 To UBound(table, 2)
        If h(c) <> h(1) Then
            factor = h(1) / h(c)
            For r = 1 To UBound(table, 1)
                table(r, c) = table(r, c) * factor
            Next r
        End If
    Next c
    ScaledColumns = table
End Function

' True for a Double that is neither infinite nor NaN (exponent bits not all set).
Private Function IsFiniteNumber(ByVal value As Variant) As Boolean
    Dim v As DoubleValue, w As DoubleWords
    If VarType(value) <> vbDouble Then Exit Function
    v.number = value
    LSet w = v
    IsFiniteNumber = (w.high And &H7FF00000) <> &H7FF00000
End Function

' The sheet error for a VBA error inside a worksheet function: #NUM! for an overflow (6),
' exhausted memory (7) or a division by zero (11), where C++ arithmetic gives an infinity
' or NaN, or the modules give #NUM! for a table beyond memory; #VALUE! for anything else.
Private Function ArithmeticOrValueError(ByVal errorNumber As Long) As Variant
    If errorNumber = 6 Or errorNumber = 7 Or errorNumber = 11 Then
        ArithmeticOrValueError = CVErr(ErrNum)
    Else
        ArithmeticOrValueError = CVErr(ErrValue)
    End If
End Function

' A worksheet function's result for the cells: every number that is not finite (NaN,
' an infinity) becomes #NUM!, cell by cell; error values stay (the demo's CellText).
Private Function SheetResult(ByVal result As Variant) As Variant
    Dim r As Long, c As Long
    If IsArray(result) Then
        For r = LBound(result, 1) To UBound(result, 1)
            For c = LBound(result, 2) To UBound(result, 2)
                If Not IsError(result(r, c)) Then
                    If Not IsFiniteNumber(result(r, c)) Then result(r, c) = CVErr(ErrNum)
                End If
            Next c
        Next r
    ElseIf Not IsError(result) Then
        If Not IsFiniteNumber(result) Then result = CVErr(ErrNum)
    End If
    SheetResult = result
End Function

' An environment variable's value in full Unicode, "" when not set (the demo's Variable);
' Environ$ would pass it through the ANSI code page, losing a user name outside it.
Private Function EnvironmentVariable(ByVal name As String) As String
    Dim buffer As String, length As Long
    buffer = String$(1040, vbNullChar)
    length = GetEnvironmentVariableW(StrPtr(name), StrPtr(buffer), 1040)
    If length = 0 Or length >= 1040 Then Exit Function
    EnvironmentVariable = Left$(buffer, length)
End Function

' What the workbook's path is, and the folder to look in (the demo's FolderOfWorkbook):
' the path itself, the synced folder of a OneDrive address, or none.
Private Function FolderOfWorkbook(ByVal workbookPath As String, ByRef folder As String) As Long
    Dim lower As String
    folder = ""
    If Len(workbookPath) = 0 Then FolderOfWorkbook = PathUnsaved: Exit Function
    lower = LCase$(workbookPath)
    If Left$(lower, 8) = "https://" Or Left$(lower, 7) = "http://" Then
        folder = LocalSyncedFolder(workbookPath)
        If Len(folder) = 0 Then FolderOfWorkbook = PathWebUnmapped Else FolderOfWorkbook = PathSynced
        Exit Function
    End If
    folder = workbookPath
    FolderOfWorkbook = PathFolder
End Function

' The local folder that a OneDrive address stands for, "" if none (the demo's
' LocalSyncedFolder):
'   https://d.docs.live.net/<cid>/<path>
'       -> %OneDriveConsumer%\<path>, or %OneDrive% when it is the only one set;
'   https://<tenant>-my.sharepoint.com/personal/<user>/Documents/<path>
'       -> %OneDriveCommercial%\<path>.
' Team-site libraries are synced to folders that no variable names: they map to nothing.
Private Function LocalSyncedFolder(ByVal address As String) As String
    Const Scheme As String = "https://"
    Const Personal As String = "/personal/"
    Const Library As String = "/documents"
    Dim lower As String, hostEnd As Long, host As String, pathStart As Long
    Dim userEnd As Long, root As String
    lower = LCase$(address)
    If Left$(lower, Len(Scheme)) <> Scheme Then Exit Function
    hostEnd = InStr(Len(Scheme) + 1, lower, "/")
    If hostEnd = 0 Then hostEnd = Len(lower) + 1
    host = Mid$(lower, Len(Scheme) + 1, hostEnd - Len(Scheme) - 1)
    If host = "d.docs.live.net" Then
        ' /<cid>/<path>: the path in the OneDrive folder follows the cid.
        If hostEnd > Len(lower) Then Exit Function
        pathStart = InStr(hostEnd + 1, lower, "/")
        If pathStart = 0 Then pathStart = Len(lower) + 1
        root = EnvironmentVariable("OneDriveConsumer")
        If Len(root) = 0 And Len(EnvironmentVariable("OneDriveCommercial")) = 0 Then
            root = EnvironmentVariable("OneDrive")
        End If
        If Len(root) = 0 Then Exit Function
        LocalSyncedFolder = JoinLocal(root, LocalPath(address, pathStart))
        Exit Function
    End If
    If Right$(host, 18) = "-my.sharepoint.com" Then
        ' /personal/<user>/Documents/<path>: the Documents library is the OneDrive folder.
        If Mid$(lower, hostEnd, Len(Personal)) <> Personal Then Exit Function
        userEnd = InStr(hostEnd + Len(Personal), lower, "/")
        If userEnd = 0 Then Exit Function
        If Mid$(lower, userEnd, Len(Library)) <> Library Then Exit Function
        pathStart = userEnd + Len(Library)
        If pathStart <= Len(lower) And Mid$(lower, pathStart, 1) <> "/" Then Exit Function
        root = EnvironmentVariable("OneDriveCommercial")
        If Len(root) = 0 Then Exit Function
        LocalSyncedFolder = JoinLocal(root, LocalPath(address, pathStart))
    End If
End Function

' The rest of an address from position start on, decoded, with "\" for "/" and no
' trailing separator: "" or a path below a folder starting with "\" (the demo's LocalPath).
Private Function LocalPath(ByVal address As String, ByVal start As Long) As String
    Dim path As String
    path = Replace(DecodePercentEscapes(Mid$(address, start)), "/", "\")
    Do While Right$(path, 1) = "\"
        path = Left$(path, Len(path) - 1)
    Loop
    LocalPath = path
End Function

' A folder and a path below it starting with "\" (the demo's JoinLocal).
Private Function JoinLocal(ByVal folder As String, ByVal relative As String) As String
    Do While Right$(folder, 1) = "\" Or Right$(folder, 1) = "/"
        folder = Left$(folder, Len(folder) - 1)
    Loop
    JoinLocal = folder & relative
End Function

' "%20" and the like decoded: each run of escapes is taken as UTF-8 bytes; a "%" not
' followed by two hexadecimal digits stays as it is (the demo's DecodePercentEscapes).
Private Function DecodePercentEscapes(ByVal text As String) As String
    Dim k As Long, count As Long, decoded As String, bytes() As Byte
    k = 1
    Do While k <= Len(text)
        count = 0
        Do While IsEscapeAt(text, k)
            ReDim Preserve bytes(0 To count)
            bytes(count) = CByte(CLng("&H" & Mid$(text, k + 1, 2)))
            count = count + 1
            k = k + 3
        Loop
        If count > 0 Then
            decoded = decoded & Utf8Text(bytes, count)
        Else
            decoded = decoded & Mid$(text, k, 1)
            k = k + 1
        End If
    Loop
    DecodePercentEscapes = decoded
End Function

Private Function IsEscapeAt(ByVal text As String, ByVal k As Long) As Boolean
    If Mid$(text, k, 1) <> "%" Then Exit Function
    IsEscapeAt = IsHexDigit(Mid$(text, k + 1, 1)) And IsHexDigit(Mid$(text, k + 2, 1))
End Function

Private Function IsHexDigit(ByVal ch As String) As Boolean
    If Len(ch) <> 1 Then Exit Function
    IsHexDigit = InStr(1, "0123456789abcdefABCDEF", ch, vbBinaryCompare) > 0
End Function

' The first count bytes of a UTF-8 text as a String.
Private Function Utf8Text(ByRef bytes() As Byte, ByVal count As Long) As String
    Dim length As Long, text As String
    length = MultiByteToWideChar(CodePageUtf8, 0, VarPtr(bytes(0)), count, 0, 0)
    If length <= 0 Then Exit Function
    text = String$(length, vbNullChar)
    length = MultiByteToWideChar(CodePageUtf8, 0, VarPtr(bytes(0)), count, StrPtr(text), length)
    Utf8Text = Left$(text, length)
End Function

' The full paths to try, in order (the demo's ModuleCandidates): in the workbook's
' folder, for this Office's bitness first, then the folder itself; then the per-user
' install folder. The usual Windows search comes after them (LoadGavrel).
Private Function ModuleCandidates(ByVal folder As String) As Collection
    Dim candidates As New Collection, localAppData As String
    If Len(folder) > 0 Then
        candidates.Add JoinLocal(folder, "\" & BitnessFolder & "\" & ModuleName)
        candidates.Add JoinLocal(folder, "\" & ModuleName)
    End If
    localAppData = EnvironmentVariable("LOCALAPPDATA")
    If Len(localAppData) > 0 Then
        candidates.Add JoinLocal(localAppData, "\Gavrel\" & BitnessFolder & "\" & ModuleName)
    End If
    Set ModuleCandidates = candidates
End Function

' What a workbook's path means for the search, in words; "" for a folder (the demo's
' WorkbookPathNote).
Private Function WorkbookPathNote(ByVal kind As Long, ByVal folder As String) As String
    Select Case kind
    Case PathUnsaved
        WorkbookPathNote = "the workbook has never been saved, so it has no folder"
    Case PathSynced
        WorkbookPathNote = "the workbook's path is a OneDrive address, synced to " & folder
    Case PathWebUnmapped
        WorkbookPathNote = "the workbook's path is a web address with no local synced folder known " & _
            "(SharePoint team-site libraries are not supported)"
    End Select
End Function

' A load failure in words (the demo's LoadErrorText): the system's text, and for error
' 193 what it means here.
Private Function LoadErrorText(ByVal errorCode As Long) As String
    Dim text As String, length As Long
    If errorCode = ErrorBadExeFormat Then
        LoadErrorText = "error 193, a module of the other bitness (this host is " & Bitness & ")"
        Exit Function
    End If
    text = String$(512, vbNullChar)
    length = FormatMessageW(FormatMessageFromSystem Or FormatMessageIgnoreInserts, 0, errorCode, 0, _
        StrPtr(text), 512, 0)
    text = Left$(text, length)
    Do While Len(text) > 0
        If InStr(1, vbCr & vbLf & " .", Right$(text, 1), vbBinaryCompare) = 0 Then Exit Do
        text = Left$(text, Len(text) - 1)
    Loop
    LoadErrorText = "error " & errorCode
    If Len(text) > 0 Then LoadErrorText = LoadErrorText & ", " & text
End Function

' The handle of a loaded module by its file name, 0 if it is not loaded.
Private Function LoadedModule(ByVal moduleFile As String) As Variant
    LoadedModule = GetModuleHandleW(StrPtr(moduleFile))
End Function

' The full path of a loaded module, "" if it is not loaded.
Private Function LoadedPath(ByVal moduleFile As String) As String
    Dim handle As Variant, path As String, length As Long
    handle = LoadedModule(moduleFile)
    If handle = 0 Then Exit Function
    path = String$(1040, vbNullChar)
    length = GetModuleFileNameW(handle, StrPtr(path), 1040)
    LoadedPath = Left$(path, length)
End Function

' LoadLibraryExW on a path: "" when the module loaded, else a line for GavrelInfo with the
' place's label and why it failed, read with Err.LastDllError right after the call.
Private Function TryLoad(ByVal path As String, ByVal flags As Long, ByVal label As String) As String
    If LoadLibraryExW(StrPtr(path), 0, flags) <> 0 Then Exit Function
    TryLoad = vbLf & "    " & label & ": " & LoadErrorText(Err.LastDllError)
End Function

' Loads Gavrel.dll before the first call, so that the Declare statements above
' (Lib "Gavrel.dll") bind to that copy: Windows looks among the modules already loaded
' before it searches. The places of ModuleCandidates, then the usual Windows search (the
' host's folder, the system folders, PATH) (the demo's FindGavrel). Returns "" when it is
' loaded, else every place tried, one line each with its failure, for GavrelInfo; nothing
' is kept between calls.
Private Function LoadGavrel() As String
    Dim candidate As Variant, folder As String, report As String, failure As String
    If LoadedModule(ModuleName) <> 0 Then Exit Function
    FolderOfWorkbook ThisWorkbook.Path, folder
    For Each candidate In ModuleCandidates(folder)
        failure = TryLoad(candidate, LoadWithAlteredSearchPath, candidate)
        If Len(failure) = 0 Then Exit Function
        report = report & failure
    Next candidate
    failure = TryLoad(ModuleName, 0, ModuleName & " by the Windows search")
    If Len(failure) > 0 Then LoadGavrel = report & failure
End Function

' Loads GavrelMethods.dll by its full path in the folder that Gavrel.dll was loaded from
' (after LoadGavrel), so that the two modules are always one installation and the
' Declares with Lib "GavrelMethods.dll" bind to that copy. Returns LoadGavrel's report
' with a line for GavrelMethods.dll when it did not load, or "".
Private Function LoadMethods() As String
    Dim report As String, folder As String
    report = LoadGavrel()
    If LoadedModule(MethodsName) = 0 And LoadedModule(ModuleName) <> 0 Then
        folder = LoadedPath(ModuleName)
        folder = Left$(folder, InStrRev(folder, "\"))
        report = report & TryLoad(folder & MethodsName, LoadWithAlteredSearchPath, folder & MethodsName)
    End If
    LoadMethods = report
End Function

' The loaded GavrelMethods.dll's answer to GavrelMethodVersion, a 1 x 2 array of its
' version and the revision of its frames, as Array(version text, revision); Empty when the
' module is not loaded or its answer is not of that form. The frame of
' GavrelMethodVersion itself never changes, so a stale module can be asked.
Private Function MethodsVersion() As Variant
    Dim version As Variant
    If LoadedModule(MethodsName) = 0 Then Exit Function
    On Error GoTo Unreadable
    version = GavrelMethodVersion()
    MethodsVersion = Array(CStr(version(1, 1)), CDbl(version(1, 2)))
Unreadable:
End Function

' Loads the modules and tells whether GavrelMethods.dll may be called: loaded, and of the
' frames revision the Declares are written for (a mismatched Declare gives error 49 in
' 32-bit VBA and garbage in 64-bit).
Private Function MethodsReady() As Boolean
    Dim version As Variant
    LoadMethods
    version = MethodsVersion()
    If IsArray(version) Then MethodsReady = (version(1) = MethodsFrames)
End Function

' The names among names (separated by spaces) that the loaded module does not export,
' as "; it does not export A, B", or "" (the demo's BindExports): a Declare of a missing
' name fails only when it is called.
Private Function MissingExports(ByVal moduleFile As String, ByVal names As String) As String
    Dim handle As Variant, name As Variant, missing As String
    handle = LoadedModule(moduleFile)
    For Each name In Split(names, " ")
        If GetProcAddress(handle, CStr(name)) = 0 Then missing = missing & ", " & name
    Next name
    If Len(missing) > 0 Then MissingExports = "; it does not export " & Mid$(missing, 3)
End Function

' Describes the worksheet functions and their arguments in Insert Function (Shift+F3),
' in a category "Gavrel". Run it once, or call it from an Auto_Open macro so that it
' runs whenever the workbook opens.
Public Sub GavrelRegisterHelp()
    On Error GoTo Failed
    Const ResponsesHelp As String = "One value per observation: a column (a range or an array)."
    Const PredictorsHelp As String = "One row per observation, one column per predictor, as many rows as responses."
    Const BandwidthHelp As String = "The kernel's standard deviation: one number for every column, " & _
        "or a row of one per predictor column (a spill, F1#)."
    Const MethodHelp As String = "Optional: ""constant"" (the default, the weighted mean) or ""linear"" " & _
        "(a weighted least-squares line at each point: less bias at the edges and on slopes; up to 10 predictors)."
    Const ThreadsHelp As String = "Optional: how many threads each fit is split over, 1 to 64 " & _
        "(the default: the computer's processors, at most 8); every count gives the same result."
    Const MissingHelp As String = "Optional: ""error"" (the default) or ""omit"": leave out the rows with a " & _
        "blank, NA, #N/A or error cell; their results show #N/A."
    Const FactorsHelp As String = "Optional: the positions within predictors of the columns that are unordered " & _
        "factors (text levels), such as 2 or {2,3}; a factor's bandwidth is its rho, from 0 to 1."
    DescribeFunction "GavrelFit", _
        "Kernel regression fit at every observation (Nadaraya-Watson or local-linear, Gaussian kernel).", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, MethodHelp, MissingHelp, FactorsHelp)
    DescribeFunction "GavrelLooFit", _
        "Leave-one-out fit: each observation fitted from all the others.", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, MethodHelp, MissingHelp, FactorsHelp)
    DescribeFunction "GavrelPredict", _
        "Kernel regression prediction at new points.", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, _
            "The points to predict at: one row per point, the predictors' columns in the same order.", MethodHelp, _
            MissingHelp, FactorsHelp)
    DescribeFunction "GavrelSlope", _
        "Slope of the kernel regression fit along each predictor, per unit of that predictor.", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, _
            "Optional: the points, one row per point, the predictors' columns in the same order; omitted, every observation.", _
            MethodHelp, MissingHelp, FactorsHelp)
    DescribeFunction "GavrelCvScore", _
        "Leave-one-out cross-validation score of a bandwidth (mean squared error).", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, MethodHelp, MissingHelp, FactorsHelp)
    DescribeFunction "GavrelBandwidth", _
        "The bandwidth with the least leave-one-out cross-validation score.", _
        Array(ResponsesHelp, PredictorsHelp, _
            "Optional: the smallest bandwidth of the first predictor to try.", _
            "Optional: the largest bandwidth of the first predictor to try.", _
            "Optional: how many bandwidths the grid tries, 2 to 10000 (30).", _
            "Optional: TRUE (the default) to refine each predictor's bandwidth on its own, FALSE to keep them in the ratio of the columns' spreads.", _
            MethodHelp, ThreadsHelp, MissingHelp, FactorsHelp)
    DescribeFunction "GavrelCvGrid", _
        "Every bandwidth of the grid with its cross-validation score, for a chart.", _
        Array(ResponsesHelp, PredictorsHelp, _
            "Optional: the smallest bandwidth of the first predictor to try.", _
            "Optional: the largest bandwidth of the first predictor to try.", _
            "Optional: how many bandwidths the grid tries, 2 to 10000 (30).", MethodHelp, ThreadsHelp, MissingHelp, _
            FactorsHelp)
    DescribeFunction "GavrelBand", _
        "Pointwise confidence band of the fit at every observation or point: lower and upper bound.", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, _
            "Optional: the points, as for GavrelPredict; without them the band is at every observation.", MethodHelp, _
            "Optional: the band's level, between 0 and 1 (0.95).", _
            "Optional: the bootstrap replicates, 1 to 100000 (999); each costs about one column of a fit.", _
            "Optional: the generator's seed, a whole number from 0 to 2^53 (1).", MissingHelp, _
            FactorsHelp)
    DescribeFunction "GavrelNormDist", _
        "The kernel: the normal density at x with mean 0 and standard deviation h.", _
        Array("The point.", "The standard deviation.")
    DescribeFunction "GavrelInfo", _
        "Where Gavrel.dll and GavrelMethods.dll were loaded from, or where they were looked for and why it failed.", _
        Empty
    Exit Sub
Failed:
    MsgBox "GavrelRegisterHelp: " & Err.Description & vbLf & _
        "(Excel cannot describe the functions of a hidden workbook such as PERSONAL.XLSB.)", vbExclamation
End Sub

' One function in Insert Function, in the category "Gavrel". Argument descriptions exist
' from Excel 2010 (VBA7) on; an older Excel gets the function's description alone, since
' the named argument would not even compile there.
Private Sub DescribeFunction(ByVal macroName As String, ByVal description As String, ByVal arguments As Variant)
#If VBA7 Then
    If IsArray(arguments) Then
        Application.MacroOptions Macro:=macroName, Description:=description, Category:="Gavrel", _
            ArgumentDescriptions:=arguments
        Exit Sub
    End If
#End If
    Application.MacroOptions Macro:=macroName, Description:=description, Category:="Gavrel"
End Sub
