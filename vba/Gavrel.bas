Attribute VB_Name = "GavrelFunctions"
' Gavrel: Nadaraya-Watson kernel regression (Gaussian kernel) in worksheet formulas,
' computed by Gavrel.dll.
'
' Setup: import this file into the workbook's VBA project (File > Import File...), save
' the workbook as .xlsm (or .xlam), and put the modules where the module looks, in order:
'     <workbook folder>\x86\Gavrel.dll (x64\ for 64-bit Office), then <workbook folder>\Gavrel.dll;
'     the same in the local folder that OneDrive syncs the workbook to, when its path is a
'         OneDrive address (best effort: personal OneDrive and OneDrive for work or school);
'     %LOCALAPPDATA%\Gavrel\x86\Gavrel.dll (or x64\): installed once for every workbook;
'     the usual Windows search.
' The module loads it from there before the first call; nothing has to be registered or
' put on PATH. Run GavrelRegisterHelp once (or from Auto_Open) to describe the functions
' and their arguments in Insert Function.
'
' Worksheet functions (tables: one row per observation, one column per predictor):
'     =GavrelFit(responses, predictors, bandwidth, [method])    fitted value at each row
'     =GavrelPredict(responses, predictors, bandwidth, points, [method])
'                                                              prediction at each point
'     =GavrelLooFit(responses, predictors, bandwidth, [method]) each row fitted from the others
'     =GavrelCvScore(responses, predictors, bandwidth, [method]) mean squared leave-one-out error
'     =GavrelBandwidth(responses, predictors, [lower], [upper], [gridSize], [perColumn], [method])
'                                                              bandwidth with the least CV score
'     =GavrelCvGrid(responses, predictors, [lower], [upper], [gridSize], [method])
'                                                              every bandwidth tried, with its score
'     =GavrelNormDist(x, h)                                     the kernel: normal density, sd h
'     =GavrelInfo()                                             which Gavrel.dll is loaded
' GavrelInfo is volatile (it looks again at every recalculation); the others are not.
' The results are arrays: they spill in Excel 365; in older versions select the output
' cells and confirm with Ctrl+Shift+Enter.
'
' bandwidth is one number, the kernel's standard deviation for every predictor, or a row
' of numbers, one per predictor column. Gavrel.dll has one bandwidth for all columns, so a
' row h_1..h_d is passed by multiplying predictor column c (and points column c) by
' h_1 / h_c and passing h_1: the kernel product then changes by the same factor for every
' training row, which cancels between each weight and the sum of the weights, so the
' result is the estimator with bandwidth h_c on column c.
'
' method is "constant" (the default: Nadaraya-Watson, the kernel-weighted mean of the
' responses) or "linear" (local-linear: the kernel-weighted least-squares line at each
' point, less biased at the edges of the data and on slopes), in any case; up to 10
' predictor columns for "linear". The linear method is made from Gavrel.dll's weighted means
' of derived columns (see the local-linear procedures at the end of this module); a row
' whose local system is too ill-conditioned to trust (a Cholesky pivot at most 1e-6 of its
' column's weighted second moment, such as a neighbourhood of one or two observations) is
' flagged, and shows #NUM!.
'
' Errors: a cell of the inputs holding an error value gives that error; any other cell
' that is not a number (blank, text, TRUE/FALSE), tables whose row counts differ, a
' responses table of more than one column, a bandwidth row of the wrong length, a method
' other than "constant" or "linear", or "linear" with more than 10 predictor columns give
' #VALUE!. The error values Gavrel.dll returns (#VALUE!, #NUM!) come through unchanged.
' A result cell whose value is not a finite number, such as a point with no training row
' within reach of the kernel (about 37 bandwidths), shows #NUM!, never a number; so do
' GavrelLooFit and GavrelCvScore with fewer than 2 rows. A range is first cut to the
' sheet's used rows, and trailing rows blank in responses and predictors alike (in points
' on their own) are dropped, so B2:B100000 or a whole column without a header works. If
' every function shows #VALUE!, =GavrelInfo() tells where the module looked for Gavrel.dll.
Option Explicit

' The exports of Gavrel.dll. Each takes its arguments on the stack (stdcall on 32-bit
' Windows); a table goes ByVal As Variant (the whole 16-byte VARIANT on the 32-bit stack),
' a Double ByVal. A function declared As Variant receives the caller's result through a
' hidden pointer passed ahead of the arguments, which is how the exports return theirs.
' The same lines serve 32-bit and 64-bit VBA7 (no pointer-sized argument); VBA6 (Office
' 2007 and older, 32-bit only) has no PtrSafe.
#If VBA7 Then
Private Declare PtrSafe Function CheckAndRetVariant Lib "Gavrel.dll" (ByVal v As Variant) As Variant
Private Declare PtrSafe Function NormDist Lib "Gavrel.dll" (ByVal x As Double, ByVal h As Double) As Double
Private Declare PtrSafe Function Gavrel Lib "Gavrel.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Double) As Variant
Private Declare PtrSafe Function GavrelVali Lib "Gavrel.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Double, ByVal points As Variant) As Variant
Private Declare PtrSafe Function Gavrel_Cross Lib "Gavrel.dll" (ByVal responses As Variant, _
    ByVal predictors As Variant, ByVal bandwidth As Double) As Variant

Private Declare PtrSafe Function LoadLibraryExW Lib "kernel32" (ByVal fileName As LongPtr, _
    ByVal reserved As LongPtr, ByVal flags As Long) As LongPtr
Private Declare PtrSafe Function GetModuleHandleW Lib "kernel32" (ByVal lpModuleName As LongPtr) As LongPtr
Private Declare PtrSafe Function GetModuleFileNameW Lib "kernel32" (ByVal hModule As LongPtr, _
    ByVal buffer As LongPtr, ByVal size As Long) As Long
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

Private Declare Function LoadLibraryExW Lib "kernel32" (ByVal fileName As Long, _
    ByVal reserved As Long, ByVal flags As Long) As Long
Private Declare Function GetModuleHandleW Lib "kernel32" (ByVal lpModuleName As Long) As Long
Private Declare Function GetModuleFileNameW Lib "kernel32" (ByVal hModule As Long, _
    ByVal buffer As Long, ByVal size As Long) As Long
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

' The last search for Gavrel.dll, for GavrelInfo: what the workbook's path meant, and
' every place tried with the reason it failed.
Private searchNote As String
Private searchReport As String

' Sheet error numbers, as CVErr takes them (the host's xlErrValue, xlErrNum).
Private Const ErrValue As Long = 2015
Private Const ErrNum As Long = 2036

' The most predictor columns the linear method takes (76 derived columns; the demo's
' MaxLinearPredictors).
Private Const MaxLinearPredictors As Long = 10

' The default number of bandwidths tried, and the ratio between the grid's ends.
Private Const DefaultGridSize As Long = 30
Private Const GridRatio As Double = 20

' The bytes of a Double, for telling finite values from infinities and NaN.
Private Type DoubleValue
    number As Double
End Type
Private Type DoubleWords
    low As Long
    high As Long
End Type

' What scoring a candidate of the bandwidth search needs, made once for a search (the
' demo's Scoring): the tables, the method, and for the linear method the derived columns,
' the training rows in z's units and the response's standardisation.
Private Type ScoringData
    y As Variant
    x As Variant
    linear As Boolean
    derived As Variant
    zPoints As Variant
    yMean As Double
    yDeviation As Double
End Type

' =GavrelFit(responses, predictors, bandwidth, [method])
'   responses: n x 1 (one value per observation); predictors: n x d; bandwidth: a number
'   or a row of d numbers; method: "constant" (the default) or "linear". Result: n x 1, at
'   each observation's predictors the kernel-weighted mean of all responses (constant) or
'   the kernel-weighted least-squares line's value (linear), the observation itself
'   included.
Public Function GavrelFit(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, Optional ByVal method As Variant) As Variant
Attribute GavrelFit.VB_Description = "Kernel regression fit at every observation: the Gaussian-kernel weighted mean of the responses (Nadaraya-Watson), or with method linear the local-linear fit."
    Dim linear As Boolean
    If Not OptionalMethod(method, linear) Then GavrelFit = CVErr(ErrValue): Exit Function
    GavrelFit = FitEveryRow(responses, predictors, bandwidth, False, linear)
End Function

' =GavrelLooFit(responses, predictors, bandwidth, [method])
'   As GavrelFit, but each row is fitted from all the other rows (leave-one-out); #NUM!
'   for fewer than 2 rows, where there is nothing to fit from.
Public Function GavrelLooFit(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, Optional ByVal method As Variant) As Variant
Attribute GavrelLooFit.VB_Description = "Leave-one-out fit: each observation fitted from all the other observations (method: constant or linear)."
    Dim linear As Boolean
    If Not OptionalMethod(method, linear) Then GavrelLooFit = CVErr(ErrValue): Exit Function
    GavrelLooFit = FitEveryRow(responses, predictors, bandwidth, True, linear)
End Function

' =GavrelPredict(responses, predictors, bandwidth, points, [method])
'   responses n x 1, predictors n x d and method as for GavrelFit; points: m x d, the places
'   to predict at, with the predictors' columns in the same order (for d > 1, a 1-D array
'   of d numbers, such as {35,140,50}, is one point). Result: m x 1. The linear method
'   calls Gavrel.dll once per derived column (1 + 2d + d(d+1)/2 of them).
Public Function GavrelPredict(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, ByVal points As Variant, Optional ByVal method As Variant) As Variant
Attribute GavrelPredict.VB_Description = "Kernel regression prediction at new points from the observations' responses and predictors (method: constant or linear)."
    On Error GoTo Failed
    Dim y As Variant, x As Variant, p As Variant, h As Variant, pointValues As Variant, linear As Boolean
    If Not OptionalMethod(method, linear) Then GavrelPredict = CVErr(ErrValue): Exit Function
    y = TrainingTables(responses, predictors, x)
    If IsError(y) Then GavrelPredict = y: Exit Function
    pointValues = CellValues(points)
    p = TableFromValues(pointValues, RowsBeforeTrailingBlanks(pointValues, Empty), UBound(x, 2) > 1)
    If IsError(p) Then GavrelPredict = p: Exit Function
    If UBound(p, 2) <> UBound(x, 2) Then GavrelPredict = CVErr(ErrValue): Exit Function
    If linear And UBound(x, 2) > MaxLinearPredictors Then GavrelPredict = CVErr(ErrValue): Exit Function
    h = BandwidthsOf(bandwidth, UBound(x, 2))
    If IsError(h) Then GavrelPredict = h: Exit Function

    LoadGavrel
    If linear Then
        GavrelPredict = SheetResult(LinearPredictAt(y, x, h, p))
    Else
        GavrelPredict = SheetResult(GavrelVali(y, ScaledColumns(x, h), h(1), ScaledColumns(p, h)))
    End If
    Exit Function
Failed:
    GavrelPredict = ArithmeticOrValueError(Err.Number)
End Function

' =GavrelCvScore(responses, predictors, bandwidth, [method])
'   The leave-one-out cross-validation score of a bandwidth: the mean over the rows of
'   (response - leave-one-out fit)^2, the fit by method as for GavrelLooFit. #NUM! when
'   some row has no other row within reach (or, for the linear method, is flagged), when
'   the score is not a finite number, or for fewer than 2 rows.
Public Function GavrelCvScore(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, Optional ByVal method As Variant) As Variant
Attribute GavrelCvScore.VB_Description = "Leave-one-out cross-validation score of a bandwidth: the mean squared leave-one-out error (method: constant or linear)."
    On Error GoTo Failed
    Dim y As Variant, x As Variant, loo As Variant, linear As Boolean
    If Not OptionalMethod(method, linear) Then GavrelCvScore = CVErr(ErrValue): Exit Function
    y = TrainingTables(responses, predictors, x)
    If IsError(y) Then GavrelCvScore = y: Exit Function
    loo = FitEveryRow(responses, predictors, bandwidth, True, linear)
    If IsError(loo) Then GavrelCvScore = loo: Exit Function
    GavrelCvScore = SheetResult(MeanSquaredError(y, loo))
    Exit Function
Failed:
    GavrelCvScore = ArithmeticOrValueError(Err.Number)  ' a square beyond the largest Double, say
End Function

' =GavrelBandwidth(responses, predictors, [lower], [upper], [gridSize], [perColumn], [method])
'   The bandwidth with the least leave-one-out CV score of the method's fit ("constant",
'   the default, or "linear"; a candidate under which some row is flagged is passed
'   over). First gridSize candidates (30 if not given): t * s_c for predictor column c, s_c
'   the column's standard deviation, with t spaced evenly in logarithm; by default t runs
'   from t0 / 10 to 2 * t0, t0 = 1.06 * n ^ (-1 / (d + 4)). lower and upper bound the bandwidth of the first
'   predictor column; one given alone beyond the other's default moves that one so that
'   the ends stay a factor 20 apart. Then t is refined by golden section between the best
'   candidate's neighbours. With several predictor columns and perColumn TRUE (the
'   default), each column's bandwidth is then refined in turn (cyclic coordinate search,
'   at most 100 candidates per column in all); perColumn FALSE keeps the bandwidths in the
'   ratio of the spreads. For the linear method the first per-column sweep also tries a
'   column's bandwidth up to 10^4 times its spread, by factors of 10, while the score still
'   falls: a bandwidth beyond 100 times a column's spread means that the fit is linear in
'   that column. Result: a number for one predictor column, a row of d bandwidths (one per
'   column, ready to pass as bandwidth) for several; #NUM! if no candidate has a finite
'   score. If the best grid candidate is an end of the range, the result lies between that
'   end and its neighbour: widen the range and look again.
'   Mirrors the demo's Run and Search (examples/demo/demo.cpp) and SearchBandwidths.
Public Function GavrelBandwidth(ByVal responses As Variant, ByVal predictors As Variant, _
        Optional ByVal lower As Variant, Optional ByVal upper As Variant, _
        Optional ByVal gridSize As Variant, Optional ByVal perColumn As Variant, _
        Optional ByVal method As Variant) As Variant
Attribute GavrelBandwidth.VB_Description = "The bandwidth with the least leave-one-out cross-validation score: a grid, refined, then one bandwidth per predictor column (method: constant or linear)."
    On Error GoTo Failed
    Dim y As Variant, x As Variant, spreads As Variant, factors As Variant, checked As Variant
    Dim byColumn As Boolean, failure As Variant, h As Variant, c As Long, d As Long, linear As Boolean
    Dim scoring As ScoringData
    If Not OptionalMethod(method, linear) Then GavrelBandwidth = CVErr(ErrValue): Exit Function
    checked = SearchInputs(responses, predictors, lower, upper, gridSize, y, x, spreads, factors)
    If IsError(checked) Then GavrelBandwidth = checked: Exit Function
    If Not OptionalFlag(perColumn, True, byColumn) Then GavrelBandwidth = CVErr(ErrValue): Exit Function
    If linear And UBound(x, 2) > MaxLinearPredictors Then GavrelBandwidth = CVErr(ErrValue): Exit Function
    checked = PrepareScoring(y, x, linear, scoring)
    If IsError(checked) Then GavrelBandwidth = checked: Exit Function

    LoadGavrel
    h = SearchBandwidths(scoring, spreads, factors, byColumn, failure)
    If IsError(h) Then GavrelBandwidth = h: Exit Function
    d = UBound(h)
    If d = 1 Then GavrelBandwidth = h(1): Exit Function
    Dim row() As Variant
    ReDim row(1 To 1, 1 To d)
    For c = 1 To d
        row(1, c) = h(c)
    Next c
    GavrelBandwidth = row
    Exit Function
Failed:
    ' An error value of Gavrel.dll itself ends the search and is passed on.
    If IsError(failure) Then GavrelBandwidth = failure Else GavrelBandwidth = CVErr(ErrValue)
End Function

' =GavrelCvGrid(responses, predictors, [lower], [upper], [gridSize], [method])
'   The grid candidates of GavrelBandwidth with their scores, for plotting the CV curve:
'   gridSize rows of d + 1 columns, the bandwidth of each predictor column and the
'   score (#NUM! where some row has no other row within reach, or is flagged).
Public Function GavrelCvGrid(ByVal responses As Variant, ByVal predictors As Variant, _
        Optional ByVal lower As Variant, Optional ByVal upper As Variant, _
        Optional ByVal gridSize As Variant, Optional ByVal method As Variant) As Variant
Attribute GavrelCvGrid.VB_Description = "Every bandwidth of the grid of GavrelBandwidth with its cross-validation score, for a chart (method: constant or linear)."
    On Error GoTo Failed
    Dim linear As Boolean
    If Not OptionalMethod(method, linear) Then GavrelCvGrid = CVErr(ErrValue): Exit Function
    GavrelCvGrid = SheetResult(CvGrid(responses, predictors, lower, upper, gridSize, linear))
    Exit Function
Failed:
    GavrelCvGrid = CVErr(ErrValue)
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
    GavrelNormDist = CVErr(ErrValue)
End Function

' =GavrelInfo(): where Gavrel.dll was loaded from, or every place it was looked for and
' why each failed; also what the workbook's path meant for the search (never saved, a
' OneDrive address and its synced folder, a web address with no synced folder). Volatile.
Public Function GavrelInfo() As String
Attribute GavrelInfo.VB_Description = "Where Gavrel.dll was loaded from, or every place it was looked for and why it failed."
    On Error GoTo Failed
    Application.Volatile
    LoadGavrel
    Dim handle As Variant, path As String, length As Long, note As String
    If Len(searchNote) > 0 Then note = "; " & searchNote
    handle = LoadedModule()
    If handle = 0 Then
        GavrelInfo = ModuleName & " (" & Bitness & ") not found" & note & "; tried:" & searchReport
        Exit Function
    End If
    path = String$(1040, vbNullChar)
    length = GetModuleFileNameW(handle, StrPtr(path), 1040)
    GavrelInfo = ModuleName & " (" & Bitness & ") loaded from " & Left$(path, length) & note
    Exit Function
Failed:
    GavrelInfo = ModuleName & ": " & Err.Description
End Function

' Gavrel or Gavrel_Cross on the tables of a worksheet call, or for the linear method the
' local-linear fit made from them (the demo's Run: LinearFitInSample, LinearFitLeaveOneOut).
Private Function FitEveryRow(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, ByVal leaveOneOut As Boolean, ByVal linear As Boolean) As Variant
    On Error GoTo Failed
    Dim y As Variant, x As Variant, h As Variant
    y = TrainingTables(responses, predictors, x)
    If IsError(y) Then FitEveryRow = y: Exit Function
    If linear And UBound(x, 2) > MaxLinearPredictors Then FitEveryRow = CVErr(ErrValue): Exit Function
    h = BandwidthsOf(bandwidth, UBound(x, 2))
    If IsError(h) Then FitEveryRow = h: Exit Function
    ' With one row Gavrel.dll gives +0.0 for the row left out; there is nothing to fit from.
    If leaveOneOut And UBound(x, 1) < 2 Then FitEveryRow = CVErr(ErrNum): Exit Function

    LoadGavrel
    If linear Then
        FitEveryRow = SheetResult(LinearFitAtRows(y, x, h, leaveOneOut))
    ElseIf leaveOneOut Then
        FitEveryRow = SheetResult(Gavrel_Cross(y, ScaledColumns(x, h), h(1)))
    Else
        FitEveryRow = SheetResult(Gavrel(y, ScaledColumns(x, h), h(1)))
    End If
    Exit Function
Failed:
    FitEveryRow = ArithmeticOrValueError(Err.Number)
End Function

' The grid candidates and their scores (see GavrelCvGrid), or an error value; the demo's
' cv.csv (WriteResults, examples/demo/demo.cpp).
Private Function CvGrid(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal lower As Variant, ByVal upper As Variant, ByVal gridSize As Variant, _
        ByVal linear As Boolean) As Variant
    On Error GoTo Failed
    Dim y As Variant, x As Variant, spreads As Variant, factors As Variant, checked As Variant
    Dim scores As Variant, failure As Variant, calls As Long, unscoredCount As Long
    Dim k As Long, c As Long, d As Long, scoring As ScoringData
    checked = SearchInputs(responses, predictors, lower, upper, gridSize, y, x, spreads, factors)
    If IsError(checked) Then CvGrid = checked: Exit Function
    If linear And UBound(x, 2) > MaxLinearPredictors Then CvGrid = CVErr(ErrValue): Exit Function
    checked = PrepareScoring(y, x, linear, scoring)
    If IsError(checked) Then CvGrid = checked: Exit Function

    LoadGavrel
    scores = ScoreGrid(scoring, spreads, factors, calls, unscoredCount, failure)
    d = UBound(spreads)
    Dim grid() As Variant
    ReDim grid(1 To UBound(factors), 1 To d + 1)
    For k = 1 To UBound(factors)
        For c = 1 To d
            grid(k, c) = factors(k) * spreads(c)
        Next c
        If scores(k)(0) Then grid(k, d + 1) = scores(k)(1) Else grid(k, d + 1) = CVErr(ErrNum)
    Next k
    CvGrid = grid
    Exit Function
Failed:
    If IsError(failure) Then CvGrid = failure Else CvGrid = CVErr(ErrValue)
End Function

' ---- The bandwidth search: a mirror of examples/demo/bandwidth_search.cpp, procedure by
' procedure, with the same constants, order and stopping rules. A score is Array(scored,
' value): the flag says whether the candidate has a finite CV score, so that nothing rests
' on infinite arithmetic, which VBA raises as an error. A point on a line is Array(u,
' score), u the logarithm of a common factor t or of one column's bandwidth.

' The checked inputs of a search: the tables y and x, each predictor column's spread
' (1 To d) and the grid's factors (1 To gridSize); returns Empty, or the error value for
' bad input. Mirrors the demo's SelectColumns (3 rows at least), ParseOptions (bounds,
' grid size), ColumnSpreads, GridRange and GeometricGrid.
Private Function SearchInputs(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal lower As Variant, ByVal upper As Variant, ByVal gridSize As Variant, _
        ByRef y As Variant, ByRef x As Variant, ByRef spreads As Variant, ByRef factors As Variant) As Variant
    Dim n As Long, d As Long, size As Long, k As Long
    Dim lowerBandwidth As Double, upperBandwidth As Double, sizeGiven As Double
    Dim t0 As Double, lowerT As Double, upperT As Double, stepT As Double

    y = TrainingTables(responses, predictors, x)
    If IsError(y) Then SearchInputs = y: Exit Function
    n = UBound(x, 1)
    d = UBound(x, 2)
    If n < 3 Then SearchInputs = CVErr(ErrValue): Exit Function
    spreads = ColumnSpreads(x)
    If IsError(spreads) Then SearchInputs = spreads: Exit Function
    If Not OptionalPositive(lower, lowerBandwidth) Then SearchInputs = CVErr(ErrValue): Exit Function
    If Not OptionalPositive(upper, upperBandwidth) Then SearchInputs = CVErr(ErrValue): Exit Function
    If Not OptionalPositive(gridSize, sizeGiven) Then SearchInputs = CVErr(ErrValue): Exit Function
    If lowerBandwidth > 0 And upperBandwidth > 0 And Not lowerBandwidth < upperBandwidth Then
        SearchInputs = CVErr(ErrValue): Exit Function
    End If
    size = DefaultGridSize
    If sizeGiven > 0 Then
        If sizeGiven < 2 Or sizeGiven > 10000 Or sizeGiven <> Int(sizeGiven) Then
            SearchInputs = CVErr(ErrValue): Exit Function
        End If
        size = CLng(sizeGiven)
    End If

    ' The grid's ends as factors of the spreads (GridRange), then the factors (GeometricGrid).
    t0 = 1.06 * n ^ (-1# / (d + 4))
    lowerT = t0 / 10
    upperT = 2 * t0
    If lowerBandwidth > 0 Then lowerT = lowerBandwidth / spreads(1)
    If upperBandwidth > 0 Then upperT = upperBandwidth / spreads(1)
    If Not lowerT < upperT Then
        If upperBandwidth > 0 Then lowerT = upperT / GridRatio Else upperT = lowerT * GridRatio
    End If
    stepT = Log(upperT / lowerT) / (size - 1)
    Dim grid() As Variant
    ReDim grid(1 To size)
    For k = 1 To size
        grid(k) = lowerT * Exp(stepT * (k - 1))
    Next k
    grid(1) = lowerT
    grid(size) = upperT
    factors = grid
End Function

' Mirrors SearchBandwidths: the grid, the common factor refined by golden section between
' the best grid point's neighbours, then (perColumn, d > 1) cyclic coordinate sweeps over
' the logarithms of the bandwidths; for the linear method the first sweep's scan widens
' upward by factors of 10 up to LinearWidest times a column's spread while the score
' still falls, later sweeps stay within that, and leave alone a column that reached it.
' Returns the bandwidths (1 To d), or #NUM! when no grid candidate is scored. An error
' value from Gavrel.dll is left in failure and raised.
Private Function SearchBandwidths(ByRef scoring As ScoringData, ByRef spreads As Variant, _
        ByRef factors As Variant, ByVal perColumn As Boolean, ByRef failure As Variant) As Variant
    Const RefineTolerance As Double = 0.0001    ' the final bracket's width in log t
    Const SweepTolerance As Double = 0.001      ' the final bracket's width in log h
    Const SweepImprovement As Double = 0.000001 ' a sweep gaining less ends the search
    Const CallsPerColumn As Long = 100          ' the whole search's budget per column
    Const LinearWidest As Double = 10000#       ' the linear method's widest, times the spread
    Const NoBudget As Long = 2147483647
    Dim laterBracket As Double, calls As Long, unscoredCount As Long, d As Long, k As Long, c As Long
    Dim scores As Variant, bestOnGrid As Variant, gridBest As Long, last As Long, low As Long, high As Long
    Dim gridPoint As Variant, refined As Variant, refinedFactor As Double, bandwidths As Variant
    Dim score As Variant, budget As Long, sweeps As Long, sweepStart As Variant
    Dim current As Variant, best As Variant, upper As Double
    laterBracket = Log(1.3)  ' later sweeps' bracket: the bandwidth divided and multiplied by 1.3
    d = UBound(spreads)

    ' 1. The grid.
    scores = ScoreGrid(scoring, spreads, factors, calls, unscoredCount, failure)
    bestOnGrid = Array(False, 0#)
    For k = 1 To UBound(factors)
        If Better(scores(k), bestOnGrid) Then
            gridBest = k
            bestOnGrid = scores(k)
        End If
    Next k
    If gridBest = 0 Then SearchBandwidths = CVErr(ErrNum): Exit Function

    ' 2. The common factor, refined between the best grid point's neighbours.
    last = UBound(factors)
    If gridBest > 1 Then low = gridBest - 1 Else low = 1
    If gridBest < last Then high = gridBest + 1 Else high = last
    gridPoint = Array(Log(factors(gridBest)), scores(gridBest))
    refined = GoldenSection(scoring, spreads, 0, Log(factors(low)), Log(factors(high)), gridPoint, _
        RefineTolerance, NoBudget, calls, unscoredCount, failure)
    If refined(0) = gridPoint(0) Then refinedFactor = factors(gridBest) Else refinedFactor = Exp(refined(0))
    bandwidths = spreads
    For c = 1 To d
        bandwidths(c) = refinedFactor * spreads(c)
    Next c
    score = refined(1)
    If Not perColumn Or d < 2 Then SearchBandwidths = bandwidths: Exit Function

    ' 3. One coordinate at a time, in log h_c, until a sweep gains too little or the
    '    budget is spent; for the linear method each within LinearWidest * s_c.
    budget = CallsPerColumn * d
    Dim u() As Double, top() As Double
    ReDim u(1 To d)
    ReDim top(1 To d)
    For c = 1 To d
        u(c) = Log(bandwidths(c))
        top(c) = Log(LinearWidest) + Log(spreads(c))
    Next c
    Do While calls < budget
        sweepStart = score
        For c = 1 To d
            If calls >= budget Then Exit For
            ' A column at the widest bandwidth is linear in the fit: a change of its
            ' bandwidth changes the score by amounts of the order of rounding.
            If scoring.linear And sweeps > 0 And u(c) = top(c) Then GoTo NextColumn
            current = Array(u(c), score)
            If sweeps = 0 Then
                best = ScanAndRefine(scoring, bandwidths, c, current, scoring.linear, top(c), SweepTolerance, _
                    budget, calls, unscoredCount, failure)
            Else
                upper = u(c) + laterBracket
                If scoring.linear And top(c) < upper Then upper = top(c)
                best = GoldenSection(scoring, bandwidths, c, u(c) - laterBracket, upper, current, _
                    SweepTolerance, budget, calls, unscoredCount, failure)
            End If
            If Better(best(1), score) Then
                u(c) = best(0)
                bandwidths(c) = Exp(best(0))
                score = best(1)
            End If
NextColumn:
        Next c
        sweeps = sweeps + 1
        If Not (sweepStart(1) - score(1) > SweepImprovement * sweepStart(1)) Then Exit Do
    Loop
    SearchBandwidths = bandwidths
End Function

' Mirrors ScoreGrid: the score of t * s_c for each factor t, in order (1 To gridSize).
Private Function ScoreGrid(ByRef scoring As ScoringData, ByRef spreads As Variant, _
        ByRef factors As Variant, ByRef calls As Long, ByRef unscoredCount As Long, _
        ByRef failure As Variant) As Variant
    Dim k As Long, c As Long, h As Variant
    Dim scores() As Variant
    ReDim scores(1 To UBound(factors))
    h = spreads
    For k = 1 To UBound(factors)
        For c = 1 To UBound(spreads)
            h(c) = factors(k) * spreads(c)
        Next c
        scores(k) = ScoreCandidate(scoring, h, calls, unscoredCount, failure)
    Next k
    ScoreGrid = scores
End Function

' Mirrors GoldenSection: the least score on [a, b] of the line through lineBase along
' coordinate (0: the common factor), until the bracket is narrower than tolerance or the
' calls reach budget. known, already scored, is an interior point when inside (a, b).
' Returns the better of the last interior points, or known if that is better still.
Private Function GoldenSection(ByRef scoring As ScoringData, ByVal lineBase As Variant, _
        ByVal coordinate As Long, ByVal a As Double, ByVal b As Double, ByVal known As Variant, _
        ByVal tolerance As Double, ByVal budget As Long, ByRef calls As Long, _
        ByRef unscoredCount As Long, ByRef failure As Variant) As Variant
    Dim goldenR As Double, goldenC As Double, x0 As Double, x1 As Double, x2 As Double, x3 As Double
    Dim f1 As Variant, f2 As Variant, best As Variant
    goldenR = (Sqr(5) - 1) / 2  ' 0.6180339887498949, as GoldenR
    goldenC = 1 - goldenR
    x0 = a
    x3 = b
    If known(0) > a And known(0) < b Then
        If b - known(0) > known(0) - a Then
            x1 = known(0)
            f1 = known(1)
            x2 = x1 + goldenC * (x3 - x1)
            f2 = ScoreAt(scoring, lineBase, coordinate, x2, calls, unscoredCount, failure)
        Else
            x2 = known(0)
            f2 = known(1)
            x1 = x2 - goldenC * (x2 - x0)
            f1 = ScoreAt(scoring, lineBase, coordinate, x1, calls, unscoredCount, failure)
        End If
    Else
        x1 = x0 + goldenC * (x3 - x0)
        x2 = x0 + goldenR * (x3 - x0)
        f1 = ScoreAt(scoring, lineBase, coordinate, x1, calls, unscoredCount, failure)
        f2 = ScoreAt(scoring, lineBase, coordinate, x2, calls, unscoredCount, failure)
    End If
    Do While x3 - x0 > tolerance And calls < budget
        If Better(f2, f1) Then
            x0 = x1
            x1 = x2
            f1 = f2
            x2 = goldenR * x1 + goldenC * x3
            f2 = ScoreAt(scoring, lineBase, coordinate, x2, calls, unscoredCount, failure)
        Else
            x3 = x2
            x2 = x1
            f2 = f1
            x1 = goldenR * x2 + goldenC * x0
            f1 = ScoreAt(scoring, lineBase, coordinate, x1, calls, unscoredCount, failure)
        End If
    Loop
    If Better(f2, f1) Then best = Array(x2, f2) Else best = Array(x1, f1)
    If Better(known(1), best(1)) Then best = known
    GoldenSection = best
End Function

' Mirrors ScanAndRefine, the first sweep on one coordinate: 5 points a factor Sqr(3) apart
' centred on current, extended on the side of the best one while it is the scan's end (at
' most 8 times). Then, when widen (the linear method) and the best point is still the
' upper end, points a factor 10 apart above it while each is better than the one before,
' the last at top (a log h). Golden section between the best point's neighbours on the
' scan; none when the best point is top itself.
Private Function ScanAndRefine(ByRef scoring As ScoringData, ByVal lineBase As Variant, _
        ByVal coordinate As Long, ByVal current As Variant, ByVal widen As Boolean, ByVal top As Double, _
        ByVal tolerance As Double, ByVal budget As Long, ByRef calls As Long, ByRef unscoredCount As Long, _
        ByRef failure As Variant) As Variant
    Const ScanPoints As Long = 5
    Const MaxScanExtensions As Long = 8
    Dim scanStep As Double, wideningStep As Double, half As Long, best As Variant, bestOffset As Long
    Dim lowest As Long, highest As Long, k As Long, extensions As Long, u As Double, s As Variant
    Dim below As Double, above As Double
    scanStep = Log(3#) / 2  ' 0.5493061443340549, as ScanStep
    wideningStep = Log(10#)  ' 2.302585092994046, as WideningStep
    half = ScanPoints \ 2
    best = current
    bestOffset = 0
    lowest = -half
    highest = half
    For k = -half To half
        If calls >= budget Then Exit For
        If k <> 0 Then
            u = current(0) + k * scanStep
            s = ScoreAt(scoring, lineBase, coordinate, u, calls, unscoredCount, failure)
            If Better(s, best(1)) Then
                best = Array(u, s)
                bestOffset = k
            End If
        End If
    Next k
    For extensions = 1 To MaxScanExtensions
        If calls >= budget Then Exit For
        If bestOffset = lowest Then
            lowest = lowest - 1
            k = lowest
        ElseIf bestOffset = highest Then
            highest = highest + 1
            k = highest
        Else
            Exit For
        End If
        u = current(0) + k * scanStep
        s = ScoreAt(scoring, lineBase, coordinate, u, calls, unscoredCount, failure)
        If Better(s, best(1)) Then
            best = Array(u, s)
            bestOffset = k
        End If
    Next extensions
    below = best(0) - scanStep
    above = best(0) + scanStep
    If widen And bestOffset = highest Then
        Do While best(0) < top And calls < budget
            u = best(0) + wideningStep
            If top < u Then u = top
            s = ScoreAt(scoring, lineBase, coordinate, u, calls, unscoredCount, failure)
            If Not Better(s, best(1)) Then
                above = u
                Exit Do
            End If
            below = best(0)
            best = Array(u, s)
            above = u + wideningStep
            If top < above Then above = top
        Loop
        If best(0) = top Then ScanAndRefine = best: Exit Function
    End If
    ScanAndRefine = GoldenSection(scoring, lineBase, coordinate, below, above, best, _
        tolerance, budget, calls, unscoredCount, failure)
End Function

' Mirrors CandidateOn: on the common factor's line (coordinate 0, lineBase the spreads) the
' bandwidths Exp(u) * s_c; on a column's line, lineBase with that column's bandwidth Exp(u).
Private Function CandidateOn(ByVal lineBase As Variant, ByVal coordinate As Long, ByVal u As Double) As Variant
    Dim h As Variant, c As Long, t As Double
    h = lineBase
    If coordinate = 0 Then
        t = Exp(u)
        For c = 1 To UBound(lineBase)
            h(c) = t * lineBase(c)
        Next c
    Else
        h(coordinate) = Exp(u)
    End If
    CandidateOn = h
End Function

' Mirrors Scorer::At: the score of the candidate at u on a line. An overflow in forming it,
' where C++ gets an infinite bandwidth and so fits that are not finite, leaves it unscored.
Private Function ScoreAt(ByRef scoring As ScoringData, ByVal lineBase As Variant, _
        ByVal coordinate As Long, ByVal u As Double, ByRef calls As Long, ByRef unscoredCount As Long, _
        ByRef failure As Variant) As Variant
    Dim h As Variant
    On Error GoTo NotFinite
    h = CandidateOn(lineBase, coordinate, u)
    On Error GoTo 0
    ScoreAt = ScoreCandidate(scoring, h, calls, unscoredCount, failure)
    Exit Function
NotFinite:
    If Err.Number <> 6 Then Err.Raise Err.Number, Err.Source, Err.Description
    calls = calls + 1
    unscoredCount = unscoredCount + 1
    ScoreAt = Array(False, 0#)
End Function

' Mirrors Scorer::operator() with the demo's score (the lambda of Search): Gavrel_Cross on
' the columns scaled for the bandwidths h (1 To d), averaging the responses (constant
' method) or every derived column in one call, then combined row by row (linear), then
' ScoreOf; counts the call, and the unscored. A flagged row is #NUM!, so unscored. An
' overflow or division by zero in the scaling, where C++ gets an infinity and so fits
' that are not finite, leaves the candidate unscored; an error value of Gavrel.dll is left
' in failure and raised, ending the search.
Private Function ScoreCandidate(ByRef scoring As ScoringData, ByVal h As Variant, _
        ByRef calls As Long, ByRef unscoredCount As Long, ByRef failure As Variant) As Variant
    Dim scaled As Variant, loo As Variant, score As Variant
    calls = calls + 1
    On Error GoTo NotFinite
    scaled = ScaledColumns(scoring.x, h)
    On Error GoTo 0
    If scoring.linear Then
        loo = Gavrel_Cross(scoring.derived, scaled, h(1))
    Else
        loo = Gavrel_Cross(scoring.y, scaled, h(1))
    End If
    If IsError(loo) Then
        failure = loo
        Err.Raise vbObjectError + 1, ModuleName, "Gavrel_Cross returned an error value"
    End If
    If scoring.linear Then
        loo = CombineLinear(loo, scoring.zPoints, UBound(scoring.x, 2), scoring.yMean, scoring.yDeviation)
    End If
    score = ScoreOf(scoring.y, loo)
    If Not score(0) Then unscoredCount = unscoredCount + 1
    ScoreCandidate = score
    Exit Function
NotFinite:
    If Err.Number <> 6 And Err.Number <> 11 Then Err.Raise Err.Number, Err.Source, Err.Description
    unscoredCount = unscoredCount + 1
    ScoreCandidate = Array(False, 0#)
End Function

' Mirrors the setup of the demo's Search: the tables for scoring, and for the linear
' method the derived columns (one responses table for every Gavrel_Cross call of the
' search), the training rows in z's units and the response's standardisation. Returns
' Empty, or #NUM! when the standardisation overflows (values beyond about 1e154, whose
' squares leave the range of a Double; C++ then scores no candidate).
Private Function PrepareScoring(ByRef y As Variant, ByRef x As Variant, ByVal linear As Boolean, _
        ByRef scoring As ScoringData) As Variant
    Dim predictorMeans As Variant, deviations As Variant
    scoring.y = y
    scoring.x = x
    scoring.linear = linear
    If Not linear Then Exit Function
    On Error GoTo Overflowed
    scoring.derived = DerivedColumns(x, y, predictorMeans, deviations, scoring.yMean, scoring.yDeviation)
    On Error GoTo 0
    If IsError(scoring.derived) Then PrepareScoring = scoring.derived: Exit Function
    scoring.zPoints = TrainingPoints(scoring.derived, UBound(x, 2))
    Exit Function
Overflowed:
    If Err.Number <> 6 And Err.Number <> 11 Then Err.Raise Err.Number, Err.Source, Err.Description
    PrepareScoring = CVErr(ErrNum)
End Function

' Mirrors ScoreOf: Array(True, the mean of (y - fit)^2 over the rows in order), or
' Array(False, 0) when a fit is not finite or the squares overflow (an error in VBA, an
' infinite sum in C++).
Private Function ScoreOf(ByRef y As Variant, ByRef fit As Variant) As Variant
    Dim r As Long, sum As Double, e As Double
    On Error GoTo NotFinite
    For r = 1 To UBound(fit, 1)
        If Not IsFiniteNumber(fit(r, 1)) Then ScoreOf = Array(False, 0#): Exit Function
        e = y(r, 1) - fit(r, 1)
        sum = sum + e * e
    Next r
    ScoreOf = Array(True, sum / UBound(fit, 1))
    Exit Function
NotFinite:
    ScoreOf = Array(False, 0#)
End Function

' Mirrors Better: score a is scored, and below b unless b is unscored.
Private Function Better(ByVal a As Variant, ByVal b As Variant) As Boolean
    If Not a(0) Then Exit Function
    If Not b(0) Then Better = True: Exit Function
    Better = a(1) < b(1)
End Function

' An optional TRUE/FALSE (a value or a cell): False if given but neither a logical value
' nor a number; value is defaultValue when not given (missing or a blank cell). The demo's
' --per-column and --common.
Private Function OptionalFlag(ByVal arg As Variant, ByVal defaultValue As Boolean, _
        ByRef value As Boolean) As Boolean
    Dim given As Variant
    value = defaultValue
    If IsMissing(arg) Then OptionalFlag = True: Exit Function
    If IsObject(arg) Then given = arg.Value2 Else given = arg
    If IsEmpty(given) Then OptionalFlag = True: Exit Function
    Select Case VarType(given)
    Case vbBoolean, vbDouble, vbSingle, vbLong, vbInteger, vbByte, vbCurrency, vbDecimal
        value = CBool(given)
        OptionalFlag = True
    End Select
End Function
' An optional method (a value or a cell): "constant" or "linear", in any case and with
' blanks around it; False if given but neither. linear is False when not given (missing
' or a blank cell). The demo's MethodOption (--method).
Private Function OptionalMethod(ByVal arg As Variant, ByRef linear As Boolean) As Boolean
    Dim given As Variant, text As String
    linear = False
    If IsMissing(arg) Then OptionalMethod = True: Exit Function
    If IsObject(arg) Then given = arg.Value2 Else given = arg
    If IsEmpty(given) Then OptionalMethod = True: Exit Function
    If VarType(given) <> vbString Then Exit Function
    text = LCase$(Trim$(given))
    If text = "constant" Then
        OptionalMethod = True
    ElseIf text = "linear" Then
        linear = True
        OptionalMethod = True
    End If
End Function
' ---- End of the bandwidth search.

' The mean of (y - fit)^2 over the rows of a fit; #NUM! if some fitted value is not
' finite (a row with no other row within reach of the kernel).
Private Function MeanSquaredError(ByVal y As Variant, ByVal fit As Variant) As Variant
    Dim r As Long, sum As Double, e As Double
    For r = 1 To UBound(fit, 1)
        If Not IsFiniteNumber(fit(r, 1)) Then MeanSquaredError = CVErr(ErrNum): Exit Function
        e = y(r, 1) - fit(r, 1)
        sum = sum + e * e
    Next r
    MeanSquaredError = sum / UBound(fit, 1)
End Function

' Responses and predictors of a worksheet call as tables: returns the responses (or an
' error value) and sets x to the predictors. One responses column, the same row counts,
' after the trailing rows blank in both are dropped (the demo's SelectColumns).
Private Function TrainingTables(ByVal responses As Variant, ByVal predictors As Variant, _
        ByRef x As Variant) As Variant
    Dim y As Variant, yValues As Variant, xValues As Variant, rowCount As Long
    yValues = CellValues(responses)
    xValues = CellValues(predictors)
    rowCount = RowsBeforeTrailingBlanks(yValues, xValues)
    y = TableFromValues(yValues, rowCount, False)
    If IsError(y) Then TrainingTables = y: Exit Function
    x = TableFromValues(xValues, rowCount, False)
    If IsError(x) Then TrainingTables = x: Exit Function
    If UBound(y, 2) <> 1 Or UBound(y, 1) <> UBound(x, 1) Then
        TrainingTables = CVErr(ErrValue): Exit Function
    End If
    TrainingTables = y
End Function

' A table argument, whole, as a 2-D array of Doubles with bounds from 1 (see
' TableFromValues).
Private Function TableOf(ByVal arg As Variant) As Variant
    TableOf = TableFromValues(CellValues(arg), -1, False)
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

' Cell values as a 2-D array of Doubles with bounds from 1: a 2-D block (its first
' rowCount rows; all for -1), a 1-D array (a column, or one row when oneDimensionalAsRow)
' or a single number (1 x 1). An error cell gives its error; any other cell that is not a
' number (blank, text, TRUE/FALSE) gives #VALUE!, and so do no rows at all.
Private Function TableFromValues(ByRef values As Variant, ByVal rowCount As Long, _
        ByVal oneDimensionalAsRow As Boolean) As Variant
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

    Dim table() As Variant
    ReDim table(1 To rows, 1 To colCount)
    For r = 1 To rows
        For c = 1 To colCount
            Select Case rank
            Case 0: cell = values
            Case 1
                If oneDimensionalAsRow Then cell = values(rowBase + c - 1) Else cell = values(rowBase + r - 1)
            Case 2: cell = values(rowBase + r - 1, colBase + c - 1)
            End Select
            Select Case VarType(cell)
            Case vbDouble, vbSingle, vbLong, vbInteger, vbByte, vbCurrency, vbDecimal, vbDate, 20
                table(r, c) = CDbl(cell)  ' 20: LongLong, in 64-bit VBA
            Case vbError
                TableFromValues = cell: Exit Function
            Case Else
                TableFromValues = CVErr(ErrValue): Exit Function
            End Select
        Next c
    Next r
    TableFromValues = table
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
    table = TableOf(bandwidth)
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

' Standard deviation (divisor n - 1) of every column of a table, as an array 1 To d;
' #VALUE! for a constant column, which cannot predict anything.
Private Function ColumnSpreads(ByVal x As Variant) As Variant
    Dim n As Long, r As Long, c As Long, sum As Double, mean As Double, squares As Double
    n = UBound(x, 1)
    Dim s() As Variant
    ReDim s(1 To UBound(x, 2))
    For c = 1 To UBound(x, 2)
        sum = 0
        For r = 1 To n
            sum = sum + x(r, c)
        Next r
        mean = sum / n
        squares = 0
        For r = 1 To n
            squares = squares + (x(r, c) - mean) * (x(r, c) - mean)
        Next r
        s(c) = Sqr(squares / (n - 1))
        If Not s(c) > 0 Then ColumnSpreads = CVErr(ErrValue): Exit Function
    Next c
    ColumnSpreads = s
End Function

' An optional positive number (a value or a cell): False if given but not a positive
' number; value is 0 when not given (missing or a blank cell).
Private Function OptionalPositive(ByVal arg As Variant, ByRef value As Double) As Boolean
    Dim given As Variant
    value = 0
    If IsMissing(arg) Then OptionalPositive = True: Exit Function
    If IsObject(arg) Then given = arg.Value2 Else given = arg
    If IsEmpty(given) Then OptionalPositive = True: Exit Function
    If IsArray(given) Or IsError(given) Then Exit Function
    ' A number, not a text that reads as one ("30", "&H1E"), as in the tables.
    Select Case VarType(given)
    Case vbDouble, vbSingle, vbLong, vbInteger, vbByte, vbCurrency, vbDecimal, 20
    Case Else
        Exit Function
    End Select
    If Not CDbl(given) > 0 Then Exit Function
    value = CDbl(given)
    OptionalPositive = True
End Function

' True for a Double that is neither infinite nor NaN (exponent bits not all set).
Private Function IsFiniteNumber(ByVal value As Variant) As Boolean
    Dim v As DoubleValue, w As DoubleWords
    If VarType(value) <> vbDouble Then Exit Function
    v.number = value
    LSet w = v
    IsFiniteNumber = (w.high And &H7FF00000) <> &H7FF00000
End Function

' The sheet error for a VBA error inside a worksheet function: #NUM! for an overflow (6)
' or a division by zero (11), where the demo's C++ arithmetic gives an infinity or NaN
' that its cells show as #NUM!; #VALUE! for anything else.
Private Function ArithmeticOrValueError(ByVal errorNumber As Long) As Variant
    If errorNumber = 6 Or errorNumber = 11 Then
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

' The handle of the loaded Gavrel.dll, 0 if none is loaded.
Private Function LoadedModule() As Variant
    Dim moduleFile As String
    moduleFile = ModuleName
    LoadedModule = GetModuleHandleW(StrPtr(moduleFile))
End Function

' Loads Gavrel.dll before the first call, so that the Declare statements above
' (Lib "Gavrel.dll") bind to that copy: Windows looks among the modules already loaded
' before it searches. The places of ModuleCandidates, then the usual Windows search (the
' host's folder, the system folders, PATH); each failure is kept for GavrelInfo, its
' error read with Err.LastDllError right after the call (the demo's FindGavrel).
Private Sub LoadGavrel()
    Dim candidate As Variant, path As String, folder As String, kind As Long, lastError As Long
    If LoadedModule() <> 0 Then Exit Sub
    kind = FolderOfWorkbook(ThisWorkbook.Path, folder)
    searchNote = WorkbookPathNote(kind, folder)
    searchReport = ""
    For Each candidate In ModuleCandidates(folder)
        path = candidate
        If LoadLibraryExW(StrPtr(path), 0, LoadWithAlteredSearchPath) <> 0 Then Exit Sub
        lastError = Err.LastDllError
        searchReport = searchReport & vbLf & "    " & path & ": " & LoadErrorText(lastError)
    Next candidate
    path = ModuleName
    If LoadLibraryExW(StrPtr(path), 0, 0) <> 0 Then Exit Sub
    lastError = Err.LastDllError
    searchReport = searchReport & vbLf & "    " & ModuleName & " by the Windows search: " & LoadErrorText(lastError)
End Sub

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
    DescribeFunction "GavrelFit", _
        "Kernel regression fit at every observation (Nadaraya-Watson or local-linear, Gaussian kernel).", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, MethodHelp)
    DescribeFunction "GavrelLooFit", _
        "Leave-one-out fit: each observation fitted from all the others.", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, MethodHelp)
    DescribeFunction "GavrelPredict", _
        "Kernel regression prediction at new points.", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, _
            "The points to predict at: one row per point, the predictors' columns in the same order.", MethodHelp)
    DescribeFunction "GavrelCvScore", _
        "Leave-one-out cross-validation score of a bandwidth (mean squared error).", _
        Array(ResponsesHelp, PredictorsHelp, BandwidthHelp, MethodHelp)
    DescribeFunction "GavrelBandwidth", _
        "The bandwidth with the least leave-one-out cross-validation score.", _
        Array(ResponsesHelp, PredictorsHelp, _
            "Optional: the smallest bandwidth of the first predictor to try.", _
            "Optional: the largest bandwidth of the first predictor to try.", _
            "Optional: how many bandwidths the grid tries, 2 to 10000 (30).", _
            "Optional: TRUE (the default) to refine each predictor's bandwidth on its own, FALSE to keep them in the ratio of the columns' spreads.", _
            MethodHelp)
    DescribeFunction "GavrelCvGrid", _
        "Every bandwidth of the grid with its cross-validation score, for a chart.", _
        Array(ResponsesHelp, PredictorsHelp, _
            "Optional: the smallest bandwidth of the first predictor to try.", _
            "Optional: the largest bandwidth of the first predictor to try.", _
            "Optional: how many bandwidths the grid tries, 2 to 10000 (30).", MethodHelp)
    DescribeFunction "GavrelNormDist", _
        "The kernel: the normal density at x with mean 0 and standard deviation h.", _
        Array("The point.", "The standard deviation.")
    DescribeFunction "GavrelInfo", _
        "Where Gavrel.dll was loaded from, or where it was looked for and why it failed.", Empty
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

' ---- Local-linear regression from the weighted means of derived columns: the arithmetic
' of the demo's local_linear.cpp, procedure for procedure. Write z for the predictor
' columns and y for the responses, each centred on its mean and divided by its standard
' deviation, and E_w[.] for the kernel-weighted mean at a point p (p transformed like z).
' The estimate is E_w[y] + (p - E_w[z])' b with Cov_w(z) b = Cov_w(z, y); every quantity
' in it is a weighted mean of a derived column (y, z_c, z_c z_k, z_c y), which Gavrel
' and Gavrel_Cross compute for all of them in one call, and GavrelVali one column a call.
' The weighted means are Gavrel.dll's bits; the rest is the Double arithmetic below. VBA
' raises an error where C++ would divide by zero, so every divisor is a standard
' deviation that is positive or a pivot that passed the flag's test.

' Mirrors DerivedColumnCount: 1 + 2d + d(d+1)/2 derived columns for d predictor columns.
Private Function DerivedColumnCount(ByVal d As Long) As Long
    DerivedColumnCount = 1 + 2 * d + d * (d + 1) \ 2
End Function

' Mirrors ProductColumn, counting from 1: the column of z_c z_k (c <= k) among the
' derived columns.
Private Function ProductColumn(ByVal c As Long, ByVal k As Long, ByVal d As Long) As Long
    ProductColumn = 2 + d + (c - 1) * d - (c - 1) * (c - 2) \ 2 + (k - c)
End Function

' Mirrors ResponseProductColumn, counting from 1: the column of z_c y.
Private Function ResponseProductColumn(ByVal c As Long, ByVal d As Long) As Long
    ResponseProductColumn = 1 + d + d * (d + 1) \ 2 + c
End Function

' Mirrors StandardisationOf: the mean (sum in row order / n) and the standard deviation
' (divisor n - 1) of column c of a table; deviation 1 when that is not positive (a constant
' column, or a single row), so that nothing divides by zero.
Private Sub StandardisationOf(ByRef table As Variant, ByVal c As Long, ByRef mean As Double, _
        ByRef deviation As Double)
    Dim n As Long, r As Long, sum As Double, squares As Double
    n = UBound(table, 1)
    For r = 1 To n
        sum = sum + table(r, c)
    Next r
    mean = 0
    If n > 0 Then mean = sum / n
    For r = 1 To n
        squares = squares + (table(r, c) - mean) * (table(r, c) - mean)
    Next r
    deviation = 0
    If n > 1 Then deviation = Sqr(squares / (n - 1))
    If Not deviation > 0 Then deviation = 1
End Sub

' Mirrors DerivedColumns: the derived columns of the predictors x (n x d) and the
' responses y (n x 1) as a table of n rows: y, z_1..z_d, then z_c z_k for c = 1..d and
' k = c..d, then z_1 y..z_d y. Sets the predictors' means and deviations (arrays 1 To d) and
' the response's. #VALUE! for more than 10 predictor columns or differing row counts.
Private Function DerivedColumns(ByVal x As Variant, ByVal y As Variant, ByRef means As Variant, _
        ByRef deviations As Variant, ByRef yMean As Double, ByRef yDeviation As Double) As Variant
    Dim n As Long, d As Long, r As Long, c As Long, c2 As Long, k As Long
    Dim mean As Double, deviation As Double
    n = UBound(y, 1)
    d = UBound(x, 2)
    If d < 1 Or d > MaxLinearPredictors Then DerivedColumns = CVErr(ErrValue): Exit Function
    If UBound(x, 1) <> n Then DerivedColumns = CVErr(ErrValue): Exit Function
    Dim derived() As Variant, m() As Variant, s() As Variant
    ReDim derived(1 To n, 1 To DerivedColumnCount(d))
    ReDim m(1 To d)
    ReDim s(1 To d)
    StandardisationOf y, 1, yMean, yDeviation
    For r = 1 To n
        derived(r, 1) = (y(r, 1) - yMean) / yDeviation
    Next r
    For c = 1 To d
        StandardisationOf x, c, mean, deviation
        m(c) = mean
        s(c) = deviation
        For r = 1 To n
            derived(r, 1 + c) = (x(r, c) - mean) / deviation
        Next r
    Next c
    k = 2 + d
    For c = 1 To d
        For c2 = c To d
            For r = 1 To n
                derived(r, k) = derived(r, 1 + c) * derived(r, 1 + c2)
            Next r
            k = k + 1
        Next c2
    Next c
    For c = 1 To d
        For r = 1 To n
            derived(r, k) = derived(r, 1 + c) * derived(r, 1)
        Next r
        k = k + 1
    Next c
    means = m
    deviations = s
    DerivedColumns = derived
End Function

' Mirrors StandardisedPoints: points (m x d) in z's units, column c as
' (p - means(c)) / deviations(c); #NUM! where that overflows (C++: an infinity, which
' LinearEstimateAt flags).
Private Function StandardisedPoints(ByVal points As Variant, ByVal means As Variant, _
        ByVal deviations As Variant) As Variant
    Dim r As Long, c As Long
    For c = 1 To UBound(points, 2)
        For r = 1 To UBound(points, 1)
            points(r, c) = StandardisedValue(points(r, c), means(c), deviations(c))
        Next r
    Next c
    StandardisedPoints = points
End Function

' (v - mean) / deviation, or #NUM! where that overflows.
Private Function StandardisedValue(ByVal v As Double, ByVal mean As Double, ByVal deviation As Double) As Variant
    On Error GoTo Overflowed
    StandardisedValue = (v - mean) / deviation
    Exit Function
Overflowed:
    StandardisedValue = CVErr(ErrNum)
End Function

' Mirrors TrainingPoints: columns 2 to d + 1 of the derived table (z_1..z_d), the
' evaluation points of a fit at the training rows.
Private Function TrainingPoints(ByVal derived As Variant, ByVal d As Long) As Variant
    Dim r As Long, c As Long
    Dim z() As Variant
    ReDim z(1 To UBound(derived, 1), 1 To d)
    For r = 1 To UBound(derived, 1)
        For c = 1 To d
            z(r, c) = derived(r, 1 + c)
        Next c
    Next r
    TrainingPoints = z
End Function

' Mirrors LinearEstimateAt: the estimate at one point, in y's standardised units, from
' the weighted means of the derived columns there (rowMeans 1 To DerivedColumnCount(d),
' in the order of DerivedColumns) and the point in z's units (zPoint 1 To d): the closed
' form for d = 1, Cholesky for d >= 2. Returns False, leaving estimate as it was, when
' the row is flagged: a mean that is not a finite number (no training row within reach
' of the kernel), or a pivot k at most PivotThreshold * E_w[z_k^2], which means that
' the subtraction forming it cancelled all but a millionth of E_w[z_k^2]; also for a
' coordinate of the point that is not a finite number, and (where C++ gets a value that
' is not finite) for an overflow.
Private Function LinearEstimateAt(ByRef rowMeans As Variant, ByRef zPoint As Variant, _
        ByVal d As Long, ByRef estimate As Double) As Boolean
    Const PivotThreshold As Double = 0.000001
    Dim k As Long, c As Long, i As Long, j As Long
    On Error GoTo NotFinite
    For k = 1 To DerivedColumnCount(d)
        If Not IsFiniteNumber(rowMeans(k)) Then Exit Function
    Next k
    For c = 1 To d
        If Not IsFiniteNumber(zPoint(c)) Then Exit Function
    Next c
    Dim ey As Double
    Dim ez() As Double
    ReDim ez(1 To d)
    ey = rowMeans(1)
    For c = 1 To d
        ez(c) = rowMeans(1 + c)
    Next c

    If d = 1 Then
        Dim ezz As Double, variance As Double, slope As Double
        ezz = rowMeans(ProductColumn(1, 1, 1))
        variance = ezz - ez(1) * ez(1)
        If Not variance > PivotThreshold * ezz Then Exit Function
        slope = (rowMeans(ResponseProductColumn(1, 1)) - ez(1) * ey) / variance
        estimate = ey + (zPoint(1) - ez(1)) * slope
        LinearEstimateAt = True
        Exit Function
    End If

    ' Cov_w(z) (lower triangle of a) and Cov_w(z, y) (g).
    Dim a() As Double, g() As Double, pivot As Double, s As Double
    ReDim a(1 To d, 1 To d)
    ReDim g(1 To d)
    For c = 1 To d
        For k = 1 To c
            a(c, k) = rowMeans(ProductColumn(k, c, d)) - ez(k) * ez(c)
        Next k
        g(c) = rowMeans(ResponseProductColumn(c, d)) - ez(c) * ey
    Next c

    ' Cholesky, Cov_w(z) = L L', L over a's lower triangle, column by column.
    For k = 1 To d
        pivot = a(k, k)
        For j = 1 To k - 1
            pivot = pivot - a(k, j) * a(k, j)
        Next j
        If Not pivot > PivotThreshold * rowMeans(ProductColumn(k, k, d)) Then Exit Function
        a(k, k) = Sqr(pivot)
        For i = k + 1 To d
            s = a(i, k)
            For j = 1 To k - 1
                s = s - a(i, j) * a(k, j)
            Next j
            a(i, k) = s / a(k, k)
        Next i
    Next k

    ' L u = g, then L' b = u, b overwriting g.
    For k = 1 To d
        s = g(k)
        For j = 1 To k - 1
            s = s - a(k, j) * g(j)
        Next j
        g(k) = s / a(k, k)
    Next k
    For k = d To 1 Step -1
        s = g(k)
        For j = k + 1 To d
            s = s - a(j, k) * g(j)
        Next j
        g(k) = s / a(k, k)
    Next k

    estimate = ey
    For c = 1 To d
        estimate = estimate + (zPoint(c) - ez(c)) * g(c)
    Next c
    LinearEstimateAt = True
    Exit Function
NotFinite:
    LinearEstimateAt = False
End Function

' Mirrors CombineLinear: LinearEstimateAt at every evaluated row r of the weighted means
' (means(r, k), a table as Gavrel and Gavrel_Cross return it) and the points in z's
' units (zPoints(r, c)), taken back to the response's units as yMean + yDeviation * estimate.
' Result: one column; a flagged row is #NUM!.
Private Function CombineLinear(ByVal means As Variant, ByVal zPoints As Variant, ByVal d As Long, _
        ByVal yMean As Double, ByVal yDeviation As Double) As Variant
    Dim rowCount As Long, columnCount As Long, r As Long, k As Long, c As Long
    Dim estimate As Double
    columnCount = DerivedColumnCount(d)
    rowCount = UBound(zPoints, 1)
    Dim fit() As Variant, rowMeans() As Variant, zPoint() As Variant
    ReDim fit(1 To rowCount, 1 To 1)
    ReDim rowMeans(1 To columnCount)
    ReDim zPoint(1 To d)
    For r = 1 To rowCount
        For k = 1 To columnCount
            rowMeans(k) = means(r, k)
        Next k
        For c = 1 To d
            zPoint(c) = zPoints(r, c)
        Next c
        If LinearEstimateAt(rowMeans, zPoint, d, estimate) Then
            fit(r, 1) = InResponseUnits(estimate, yMean, yDeviation)
        Else
            fit(r, 1) = CVErr(ErrNum)
        End If
    Next r
    CombineLinear = fit
End Function

' yMean + yDeviation * estimate, or #NUM! where that overflows (C++: an infinity).
Private Function InResponseUnits(ByVal estimate As Double, ByVal yMean As Double, _
        ByVal yDeviation As Double) As Variant
    On Error GoTo Overflowed
    InResponseUnits = yMean + yDeviation * estimate
    Exit Function
Overflowed:
    InResponseUnits = CVErr(ErrNum)
End Function

' Mirrors CheckShapes: #VALUE! for more predictor columns than the linear method takes,
' #NUM! for a bandwidth that is not positive (scaling by h_1 / h_c needs positive ones);
' Empty when the shapes are fine.
Private Function ShapeError(ByVal d As Long, ByRef h As Variant) As Variant
    Dim c As Long
    If d > MaxLinearPredictors Then ShapeError = CVErr(ErrValue): Exit Function
    For c = 1 To d
        If Not h(c) > 0 Then ShapeError = CVErr(ErrNum): Exit Function
    Next c
End Function

' Mirrors LinearFitInSample and LinearFitLeaveOneOut (their LinearFitAtRows), with the
' demo's MeansAtRows (GavrelMeans, GavrelCrossMeans): the derived columns of x and y,
' their weighted means at every training row from one Gavrel call (or one Gavrel_Cross
' call, leaving each row out) on the predictors scaled for the bandwidths h (1 To d), then
' CombineLinear at the rows' own z. Result: n x 1 with #NUM! for a flagged row; #NUM! for
' a bandwidth that is not positive or a standardisation that overflows (values beyond
' about 1e154; C++: every cell not finite), #VALUE! for more than 10 predictor columns, or
' Gavrel.dll's error value.
Private Function LinearFitAtRows(ByRef y As Variant, ByRef x As Variant, ByRef h As Variant, _
        ByVal leaveOneOut As Boolean) As Variant
    Dim derived As Variant, means As Variant, predictorMeans As Variant, deviations As Variant
    Dim yMean As Double, yDeviation As Double, d As Long, shape As Variant
    d = UBound(x, 2)
    shape = ShapeError(d, h)
    If IsError(shape) Then LinearFitAtRows = shape: Exit Function
    On Error GoTo Overflowed
    derived = DerivedColumns(x, y, predictorMeans, deviations, yMean, yDeviation)
    On Error GoTo 0
    If IsError(derived) Then LinearFitAtRows = derived: Exit Function
    If leaveOneOut Then
        means = Gavrel_Cross(derived, ScaledColumns(x, h), h(1))
    Else
        means = Gavrel(derived, ScaledColumns(x, h), h(1))
    End If
    If IsError(means) Then LinearFitAtRows = means: Exit Function
    LinearFitAtRows = CombineLinear(means, TrainingPoints(derived, d), d, yMean, yDeviation)
    Exit Function
Overflowed:
    If Err.Number <> 6 And Err.Number <> 11 Then Err.Raise Err.Number, Err.Source, Err.Description
    LinearFitAtRows = CVErr(ErrNum)
End Function

' Mirrors LinearPredictAt with the demo's MeansAtPoints (GavrelValiMeans): the derived
' columns of x and y, the weighted mean of each at every row of the points p (m x d) from
' one GavrelVali call per derived column (it reads only the first responses column), on
' the predictors and points scaled for the bandwidths h, then CombineLinear at the points
' in z's units. Result: m x 1, errors as for LinearFitAtRows.
Private Function LinearPredictAt(ByRef y As Variant, ByRef x As Variant, ByRef h As Variant, _
        ByRef p As Variant) As Variant
    Dim derived As Variant, predicted As Variant, predictorMeans As Variant, deviations As Variant
    Dim scaledX As Variant, scaledP As Variant, column As Variant
    Dim yMean As Double, yDeviation As Double, d As Long, k As Long, r As Long, count As Long, shape As Variant
    d = UBound(x, 2)
    shape = ShapeError(d, h)
    If IsError(shape) Then LinearPredictAt = shape: Exit Function
    On Error GoTo Overflowed
    derived = DerivedColumns(x, y, predictorMeans, deviations, yMean, yDeviation)
    On Error GoTo 0
    If IsError(derived) Then LinearPredictAt = derived: Exit Function
    count = DerivedColumnCount(d)
    scaledX = ScaledColumns(x, h)
    scaledP = ScaledColumns(p, h)
    Dim means() As Variant
    ReDim means(1 To UBound(p, 1), 1 To count)
    ReDim column(1 To UBound(derived, 1), 1 To 1)
    For k = 1 To count
        For r = 1 To UBound(derived, 1)
            column(r, 1) = derived(r, k)
        Next r
        predicted = GavrelVali(column, scaledX, h(1), scaledP)
        If IsError(predicted) Then LinearPredictAt = predicted: Exit Function
        For r = 1 To UBound(p, 1)
            means(r, k) = predicted(r, 1)
        Next r
    Next k
    LinearPredictAt = CombineLinear(means, StandardisedPoints(p, predictorMeans, deviations), d, yMean, yDeviation)
    Exit Function
Overflowed:
    If Err.Number <> 6 And Err.Number <> 11 Then Err.Raise Err.Number, Err.Source, Err.Description
    LinearPredictAt = CVErr(ErrNum)
End Function
