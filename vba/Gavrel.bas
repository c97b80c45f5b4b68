Attribute VB_Name = "GavrelFunctions"
' Gavrel: Nadaraya-Watson kernel regression (Gaussian kernel) in worksheet formulas,
' computed by Gavrel.dll.
'
' Setup: import this file into the workbook's VBA project (File > Import File...), save
' the workbook as .xlsm (or .xlam), and put the modules beside it:
'     <workbook folder>\x86\Gavrel.dll   for 32-bit Office
'     <workbook folder>\x64\Gavrel.dll   for 64-bit Office
' or a single Gavrel.dll of the right bitness in the workbook folder itself. The module
' loads it from there before the first call; nothing has to be registered or put on PATH.
'
' Worksheet functions (tables: one row per observation, one column per predictor):
'     =GavrelFit(responses, predictors, bandwidth)           fitted value at each row
'     =GavrelPredict(responses, predictors, bandwidth, points)  prediction at each point
'     =GavrelLooFit(responses, predictors, bandwidth)        each row fitted from the others
'     =GavrelCvScore(responses, predictors, bandwidth)       mean squared leave-one-out error
'     =GavrelBandwidth(responses, predictors, [lower], [upper], [gridSize])
'                                                           bandwidth with the least CV score
'     =GavrelCvGrid(responses, predictors, [lower], [upper], [gridSize])
'                                                           every bandwidth tried, with its score
'     =GavrelNormDist(x, h)                                  the kernel: normal density, sd h
'     =GavrelInfo()                                          which Gavrel.dll is loaded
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
' Errors: a cell of the inputs holding an error value gives that error; any other cell
' that is not a number (blank, text, TRUE/FALSE), tables whose row counts differ, a
' responses table of more than one column or a bandwidth row of the wrong length give
' #VALUE!. The error values Gavrel.dll returns (#VALUE!, #NUM!) come through unchanged.
' A result cell where no training row is within reach of the kernel (about 37 bandwidths)
' shows #NUM!. If every function shows #VALUE!, =GavrelInfo() tells where the module
' looked for Gavrel.dll.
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

' Sheet error numbers, as CVErr takes them (the host's xlErrValue, xlErrNum).
Private Const ErrValue As Long = 2015
Private Const ErrNum As Long = 2036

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

' =GavrelFit(responses, predictors, bandwidth)
'   responses: n x 1 (one value per observation); predictors: n x d; bandwidth: a number
'   or a row of d numbers. Result: n x 1, the kernel-weighted mean of all responses at
'   each observation's predictors (the observation itself included).
Public Function GavrelFit(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant) As Variant
    GavrelFit = FitEveryRow(responses, predictors, bandwidth, False)
End Function

' =GavrelLooFit(responses, predictors, bandwidth)
'   As GavrelFit, but each row is fitted from all the other rows (leave-one-out).
Public Function GavrelLooFit(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant) As Variant
    GavrelLooFit = FitEveryRow(responses, predictors, bandwidth, True)
End Function

' =GavrelPredict(responses, predictors, bandwidth, points)
'   responses n x 1 and predictors n x d as for GavrelFit; points: m x d, the places to
'   predict at, with the predictors' columns in the same order. Result: m x 1.
Public Function GavrelPredict(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, ByVal points As Variant) As Variant
    On Error GoTo Failed
    Dim y As Variant, x As Variant, p As Variant, h As Variant
    y = TrainingTables(responses, predictors, x)
    If IsError(y) Then GavrelPredict = y: Exit Function
    p = TableOf(points)
    If IsError(p) Then GavrelPredict = p: Exit Function
    If UBound(p, 2) <> UBound(x, 2) Then GavrelPredict = CVErr(ErrValue): Exit Function
    h = BandwidthsOf(bandwidth, UBound(x, 2))
    If IsError(h) Then GavrelPredict = h: Exit Function

    LoadGavrel
    GavrelPredict = GavrelVali(y, ScaledColumns(x, h), h(1), ScaledColumns(p, h))
    Exit Function
Failed:
    GavrelPredict = CVErr(ErrValue)
End Function

' =GavrelCvScore(responses, predictors, bandwidth)
'   The leave-one-out cross-validation score of a bandwidth: the mean over the rows of
'   (response - leave-one-out fit)^2. #NUM! when some row has no other row within reach.
Public Function GavrelCvScore(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant) As Variant
    On Error GoTo Failed
    Dim loo As Variant
    loo = FitEveryRow(responses, predictors, bandwidth, True)
    If IsError(loo) Then GavrelCvScore = loo: Exit Function
    GavrelCvScore = MeanSquaredError(TableOf(responses), loo)
    Exit Function
Failed:
    GavrelCvScore = CVErr(ErrValue)
End Function

' =GavrelBandwidth(responses, predictors, [lower], [upper], [gridSize])
'   The bandwidth with the least leave-one-out CV score among gridSize candidates (30 if
'   not given). Each candidate is t * s_c for predictor column c, s_c the column's
'   standard deviation, with t spaced evenly in logarithm; by default t runs from t0 / 10
'   to 2 * t0, t0 = 1.06 * n ^ (-1 / (d + 4)). lower and upper bound the bandwidth of the
'   first predictor column; one given alone beyond the other's default moves that one so
'   that the ends stay a factor 20 apart. Result: a number for one predictor column,
'   a row of d bandwidths (one per column, ready to pass as bandwidth) for several.
'   If the least score is at an end of the range, widen the range and look again.
Public Function GavrelBandwidth(ByVal responses As Variant, ByVal predictors As Variant, _
        Optional ByVal lower As Variant, Optional ByVal upper As Variant, _
        Optional ByVal gridSize As Variant) As Variant
    On Error GoTo Failed
    Dim grid As Variant, k As Long, c As Long, best As Long, d As Long
    grid = CvGrid(responses, predictors, lower, upper, gridSize)
    If IsError(grid) Then GavrelBandwidth = grid: Exit Function
    d = UBound(grid, 2) - 1
    For k = 1 To UBound(grid, 1)
        If Not IsError(grid(k, d + 1)) Then
            If best = 0 Then
                best = k
            ElseIf grid(k, d + 1) < grid(best, d + 1) Then
                best = k
            End If
        End If
    Next k
    If best = 0 Then GavrelBandwidth = CVErr(ErrNum): Exit Function
    If d = 1 Then GavrelBandwidth = grid(best, 1): Exit Function
    Dim h() As Variant
    ReDim h(1 To 1, 1 To d)
    For c = 1 To d
        h(1, c) = grid(best, c)
    Next c
    GavrelBandwidth = h
    Exit Function
Failed:
    GavrelBandwidth = CVErr(ErrValue)
End Function

' =GavrelCvGrid(responses, predictors, [lower], [upper], [gridSize])
'   The candidates of GavrelBandwidth with their scores, for plotting the CV curve:
'   gridSize rows of d + 1 columns, the bandwidth of each predictor column and the
'   score (#NUM! where some row has no other row within reach).
Public Function GavrelCvGrid(ByVal responses As Variant, ByVal predictors As Variant, _
        Optional ByVal lower As Variant, Optional ByVal upper As Variant, _
        Optional ByVal gridSize As Variant) As Variant
    On Error GoTo Failed
    GavrelCvGrid = CvGrid(responses, predictors, lower, upper, gridSize)
    Exit Function
Failed:
    GavrelCvGrid = CVErr(ErrValue)
End Function

' =GavrelNormDist(x, h): the density at x of the normal distribution with mean 0 and
' standard deviation h, the kernel factor of the estimators, bit for bit.
Public Function GavrelNormDist(ByVal x As Double, ByVal h As Double) As Variant
    On Error GoTo Failed
    LoadGavrel
    GavrelNormDist = NormDist(x, h)
    Exit Function
Failed:
    GavrelNormDist = CVErr(ErrValue)
End Function

' =GavrelInfo(): where Gavrel.dll was loaded from, or where it was looked for.
Public Function GavrelInfo() As String
    On Error GoTo Failed
    LoadGavrel
    Dim handle As Variant, path As String, length As Long
    handle = LoadedModule()
    If handle = 0 Then
        GavrelInfo = ModuleName & " (" & Bitness & ") not found; looked for " & _
            Join(ModuleCandidates(), " and ")
        Exit Function
    End If
    path = String$(1024, vbNullChar)
    length = GetModuleFileNameW(handle, StrPtr(path), 1024)
    GavrelInfo = ModuleName & " (" & Bitness & ") loaded from " & Left$(path, length)
    Exit Function
Failed:
    GavrelInfo = ModuleName & ": " & Err.Description
End Function

' Gavrel or Gavrel_Cross on the tables of a worksheet call.
Private Function FitEveryRow(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal bandwidth As Variant, ByVal leaveOneOut As Boolean) As Variant
    On Error GoTo Failed
    Dim y As Variant, x As Variant, h As Variant
    y = TrainingTables(responses, predictors, x)
    If IsError(y) Then FitEveryRow = y: Exit Function
    h = BandwidthsOf(bandwidth, UBound(x, 2))
    If IsError(h) Then FitEveryRow = h: Exit Function

    LoadGavrel
    If leaveOneOut Then
        FitEveryRow = Gavrel_Cross(y, ScaledColumns(x, h), h(1))
    Else
        FitEveryRow = Gavrel(y, ScaledColumns(x, h), h(1))
    End If
    Exit Function
Failed:
    FitEveryRow = CVErr(ErrValue)
End Function

' The candidates and their scores (see GavrelCvGrid), or an error value.
Private Function CvGrid(ByVal responses As Variant, ByVal predictors As Variant, _
        ByVal lower As Variant, ByVal upper As Variant, ByVal gridSize As Variant) As Variant
    Dim y As Variant, x As Variant, spreads As Variant
    Dim n As Long, d As Long, size As Long, k As Long, c As Long
    Dim lowerBandwidth As Double, upperBandwidth As Double
    Dim t0 As Double, lowerT As Double, upperT As Double, stepT As Double, t As Double

    y = TrainingTables(responses, predictors, x)
    If IsError(y) Then CvGrid = y: Exit Function
    n = UBound(x, 1)
    d = UBound(x, 2)
    If n < 3 Then CvGrid = CVErr(ErrValue): Exit Function
    spreads = ColumnSpreads(x)
    If IsError(spreads) Then CvGrid = spreads: Exit Function
    Dim sizeGiven As Double
    If Not OptionalPositive(lower, lowerBandwidth) Then CvGrid = CVErr(ErrValue): Exit Function
    If Not OptionalPositive(upper, upperBandwidth) Then CvGrid = CVErr(ErrValue): Exit Function
    If Not OptionalPositive(gridSize, sizeGiven) Then CvGrid = CVErr(ErrValue): Exit Function
    If lowerBandwidth > 0 And upperBandwidth > 0 And Not lowerBandwidth < upperBandwidth Then
        CvGrid = CVErr(ErrValue): Exit Function
    End If
    size = DefaultGridSize
    If sizeGiven > 0 Then
        If sizeGiven < 2 Or sizeGiven > 10000 Or sizeGiven <> Int(sizeGiven) Then
            CvGrid = CVErr(ErrValue): Exit Function
        End If
        size = CLng(sizeGiven)
    End If

    ' The grid's ends as factors of the spreads (the demo's GridRange).
    t0 = 1.06 * n ^ (-1# / (d + 4))
    lowerT = t0 / 10
    upperT = 2 * t0
    If lowerBandwidth > 0 Then lowerT = lowerBandwidth / spreads(1)
    If upperBandwidth > 0 Then upperT = upperBandwidth / spreads(1)
    If Not lowerT < upperT Then
        If upperBandwidth > 0 Then lowerT = upperT / GridRatio Else upperT = lowerT * GridRatio
    End If
    stepT = Log(upperT / lowerT) / (size - 1)

    LoadGavrel
    Dim grid() As Variant, h() As Variant, loo As Variant
    ReDim grid(1 To size, 1 To d + 1)
    ReDim h(1 To d)
    For k = 1 To size
        t = lowerT * Exp(stepT * (k - 1))
        If k = 1 Then t = lowerT
        If k = size Then t = upperT
        For c = 1 To d
            h(c) = t * spreads(c)
            grid(k, c) = h(c)
        Next c
        loo = Gavrel_Cross(y, ScaledColumns(x, h), h(1))
        If IsError(loo) Then CvGrid = loo: Exit Function
        grid(k, d + 1) = MeanSquaredError(y, loo)
    Next k
    CvGrid = grid
End Function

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
' error value) and sets x to the predictors. One responses column, the same row counts.
Private Function TrainingTables(ByVal responses As Variant, ByVal predictors As Variant, _
        ByRef x As Variant) As Variant
    Dim y As Variant
    y = TableOf(responses)
    If IsError(y) Then TrainingTables = y: Exit Function
    x = TableOf(predictors)
    If IsError(x) Then TrainingTables = x: Exit Function
    If UBound(y, 2) <> 1 Or UBound(y, 1) <> UBound(x, 1) Then
        TrainingTables = CVErr(ErrValue): Exit Function
    End If
    TrainingTables = y
End Function

' A table argument as a 2-D array of Doubles with bounds from 1: a range's values, an
' array (2-D, or 1-D as one column) or a single number (1 x 1). An error cell gives its
' error; any other cell that is not a number gives #VALUE!.
Private Function TableOf(ByVal arg As Variant) As Variant
    Dim values As Variant, rowCount As Long, colCount As Long, r As Long, c As Long
    Dim rowBase As Long, colBase As Long, cell As Variant, rank As Long
    If IsObject(arg) Then values = arg.Value2 Else values = arg
    rank = ArrayRank(values)
    Select Case rank
    Case 0
        rowCount = 1: colCount = 1
    Case 1
        rowBase = LBound(values, 1)
        rowCount = UBound(values, 1) - rowBase + 1: colCount = 1
    Case 2
        rowBase = LBound(values, 1): colBase = LBound(values, 2)
        rowCount = UBound(values, 1) - rowBase + 1
        colCount = UBound(values, 2) - colBase + 1
    Case Else
        TableOf = CVErr(ErrValue): Exit Function
    End Select
    If rowCount < 1 Or colCount < 1 Then TableOf = CVErr(ErrValue): Exit Function

    Dim table() As Variant
    ReDim table(1 To rowCount, 1 To colCount)
    For r = 1 To rowCount
        For c = 1 To colCount
            Select Case rank
            Case 0: cell = values
            Case 1: cell = values(rowBase + r - 1)
            Case 2: cell = values(rowBase + r - 1, colBase + c - 1)
            End Select
            Select Case VarType(cell)
            Case vbDouble, vbSingle, vbLong, vbInteger, vbByte, vbCurrency, vbDecimal, vbDate, 20
                table(r, c) = CDbl(cell)  ' 20: LongLong, in 64-bit VBA
            Case vbError
                TableOf = cell: Exit Function
            Case Else
                TableOf = CVErr(ErrValue): Exit Function
            End Select
        Next c
    Next r
    TableOf = table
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
    If Not IsNumeric(given) Then Exit Function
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

' The places Gavrel.dll is looked for: beside this workbook, in the folder for this
' Office's bitness, then in the workbook's folder itself.
Private Function ModuleCandidates() As String()
    Dim folder As String, candidates() As String
    ReDim candidates(1 To 2)
    folder = ThisWorkbook.Path
    candidates(1) = folder & "\" & BitnessFolder & "\" & ModuleName
    candidates(2) = folder & "\" & ModuleName
    ModuleCandidates = candidates
End Function

' The handle of the loaded Gavrel.dll, 0 if none is loaded.
Private Function LoadedModule() As Variant
    Dim moduleFile As String
    moduleFile = ModuleName
    LoadedModule = GetModuleHandleW(StrPtr(moduleFile))
End Function

' Loads Gavrel.dll from beside the workbook before the first call, so that the
' Declare statements above (Lib "Gavrel.dll") bind to that copy: Windows looks among the
' modules already loaded before it searches. If none is there, the first call makes
' Windows search as usual (the host's folder, the system folders, PATH).
Private Sub LoadGavrel()
    Dim candidate As Variant, path As String
    If LoadedModule() <> 0 Then Exit Sub
    If Len(ThisWorkbook.Path) = 0 Then Exit Sub  ' a workbook never saved has no folder
    For Each candidate In ModuleCandidates()
        path = candidate
        If LoadLibraryExW(StrPtr(path), 0, LoadWithAlteredSearchPath) <> 0 Then Exit Sub
    Next candidate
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
    Const MaxLinearPredictors As Long = 10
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
' (p - means(c)) / deviations(c).
Private Function StandardisedPoints(ByVal points As Variant, ByVal means As Variant, _
        ByVal deviations As Variant) As Variant
    Dim r As Long, c As Long
    For c = 1 To UBound(points, 2)
        For r = 1 To UBound(points, 1)
            points(r, c) = (points(r, c) - means(c)) / deviations(c)
        Next r
    Next c
    StandardisedPoints = points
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
' the subtraction forming it cancelled all but a millionth of E_w[z_k^2].
Private Function LinearEstimateAt(ByRef rowMeans As Variant, ByRef zPoint As Variant, _
        ByVal d As Long, ByRef estimate As Double) As Boolean
    Const PivotThreshold As Double = 0.000001
    Dim k As Long, c As Long, i As Long, j As Long
    For k = 1 To DerivedColumnCount(d)
        If Not IsFiniteNumber(rowMeans(k)) Then Exit Function
    Next k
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
            fit(r, 1) = yMean + yDeviation * estimate
        Else
            fit(r, 1) = CVErr(ErrNum)
        End If
    Next r
    CombineLinear = fit
End Function
