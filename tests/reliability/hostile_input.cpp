// The hostile-input harness: random, well-formed VARIANTs with wrong content passed
// to the five exports of Gavrel.dll, loaded as a host loads it, or with --methods to
// the exports of GavrelMethods.dll (small tables, options drawn from a few forms,
// a progress callback that may cancel the search).
//
//   hostile_input MODULE [--methods METHODS-MODULE] [--seed X] [--calls N] [--seconds S]
//                 [--call I] [--figures FILE]
//
// Runs calls 0, 1, 2, ... of the seed until N calls or S seconds, whichever comes
// first (--call I runs call I alone and describes its arguments). Every call draws
// its export and arguments from the seed and its own index, so a report names a call
// that can be run again. After every call:
//   - the result is what the bad-input rules give: for an estimator the result table
//     (rows x cols, lower bounds 1, VT_R8 elements holding the core's bits) or
//     #VALUE!; for CheckAndRetVariant the argument unchanged, the fetched value, or
//     VT_ERROR with the failing HRESULT; for NormDist the core's bits; for the methods
//     module's exports the method library's bits, #VALUE! or #NUM!, and the version;
//   - every byte the arguments reach (VARIANTs, references, array descriptors and
//     data, strings) is as it was, every object's reference count is back where it
//     was, no object method ran with other arguments than a host's look-up and get
//     of "Value", and every array can be destroyed (none is left locked);
//   - the x87 control word and the MXCSR controls are as the caller set them (a random
//     x87 control word on 32-bit x86, where calls also come with the stack aligned to
//     4 bytes only and the stack pointer is checked), and the x87 stack is empty;
//   - a fault is reported with the seed and the call index instead of a silent death.
// At the end every test object is gone. Prints the calls made and each outcome's count.
#include <windows.h>
#include <oleauto.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "band.hpp"
#include "bandwidth_search.hpp"
#include "bits.hpp"
#include "boundary.hpp"
#include "dll/module_image.hpp"
#include "hostile_values.hpp"
#include "loo_score.hpp"
#include "methods_module.hpp"
#include "missing_rows.hpp"
#include "module.hpp"
#include "option_pairs.hpp"
#include "regression.hpp"
#include "slope.hpp"
#include "tables.hpp"
#include "variant_snapshot.hpp"

namespace gavrel::reliability {
namespace {

constexpr SCODE ValueError = GAVREL_SCODE_VALUE;
constexpr SCODE NumError = GAVREL_SCODE_NUM;

enum ExportId {
    CheckExport,
    NormExport,
    FitExport,
    ValiExport,
    CrossExport,
    MethodVersionExport,  // the methods module's, from here on
    MethodFitExport,
    MethodLooFitExport,
    MethodPredictExport,
    MethodCvScoreExport,
    MethodBandwidthExport,
    MethodCvGridExport,
    MethodSlopeExport,
    MethodBandExport,
    ExportCount
};
const char* const ExportNames[] = {"CheckAndRetVariant",  "NormDist",           "Gavrel",
                                   "GavrelVali",          "Gavrel_Cross",       "GavrelMethodVersion",
                                   "GavrelMethodFit",     "GavrelMethodLooFit", "GavrelMethodPredict",
                                   "GavrelMethodCvScore", "GavrelMethodBandwidth", "GavrelMethodCvGrid",
                                   "GavrelMethodSlope",   "GavrelMethodBand"};
constexpr int GavrelExportCount = MethodVersionExport;
constexpr int MethodsExportCount = ExportCount - MethodVersionExport;

enum OutcomeId {
    ArrayResult,
    OmittedRowsResult,
    ValueResult,
    NumResult,
    OtherError,
    Unchanged,
    Fetched,
    DoubleResult,
    NoResultPointer,
    OutcomeCount
};
const char* const OutcomeNames[] = {"table",     "table with #N/A rows", "#VALUE!", "#NUM!",  "other VT_ERROR",
                                    "unchanged", "fetched", "double", "no result pointer"};

struct Options {
    const char* module = nullptr;
    const char* methods = nullptr;
    std::uint64_t seed = 20261222;
    std::uint64_t calls = 20000;
    double seconds = 60.0;
    std::int64_t only_call = -1;
    const char* figures = nullptr;
};

struct Stats {
    std::uint64_t calls = 0;
    std::uint64_t failed_calls = 0;
    std::uint64_t tally[ExportCount][OutcomeCount] = {};
};

// ---- Crash reports -----------------------------------------------------------------

struct CurrentCall {
    std::uint64_t seed = 0;
    std::uint64_t index = 0;
    int export_id = -1;
} current;

void ReportCrash(const char* what) {
    std::fprintf(stderr,
                 "\nFAULT: %s during call %" PRIu64 " (%s) of seed %" PRIu64
                 "\n"
                 "  run it alone with: --seed %" PRIu64 " --call %" PRIu64 "\n",
                 what, current.index, current.export_id >= 0 ? ExportNames[current.export_id] : "between calls",
                 current.seed, current.seed, current.index);
    std::fflush(stderr);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
    char what[96];
    std::snprintf(what, sizeof what, "exception 0x%08lX at %p",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                  info->ExceptionRecord->ExceptionAddress);
    ReportCrash(what);
    ExitProcess(3);
}

void TerminateHandler() {
    ReportCrash("std::terminate (an exception left an export?)");
    ExitProcess(3);
}

// ---- Floating-point state ----------------------------------------------------------

struct FpState {
    unsigned x87_control = 0;
    unsigned x87_tags = 0xFFFF;  // 0xFFFF: the register stack is empty
    unsigned mxcsr_controls = 0;
};

FpState ReadFpState() {
    FpState s;
    s.mxcsr_controls = __builtin_ia32_stmxcsr() & ~0x3Fu;  // without the sticky exception flags
#if defined(__i386__)
    s.x87_control = gavrel::fixture::X87Control();
    unsigned char environment[28];
    __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
    s.x87_tags = environment[8] | (environment[9] << 8);
#endif
    return s;
}

// A host's x87 control word: any precision and rounding, exceptions masked.
void SetHostileX87(RandomSource& random) {
#if defined(__i386__)
    static const unsigned short precision[] = {0x0000, 0x0200, 0x0300};  // 24, 53, 64 bits
    gavrel::fixture::SetX87Control(
        static_cast<unsigned short>(0x007F | precision[random.Below(3)] | (random.Below(4) << 10)));
#else
    (void)random;
#endif
}

void RestoreX87(unsigned control) {
#if defined(__i386__)
    gavrel::fixture::SetX87Control(static_cast<unsigned short>(control));
#else
    (void)control;
#endif
}

// ---- Calling as a 32-bit host does -------------------------------------------------------

#if defined(__i386__)
// CallWithStackSkew(function, block, bytes, skew, stack_error): pushes the `bytes`
// argument bytes at `block` with the stack pointer `skew` (0, 4, 8 or 12) bytes below
// a 16-byte boundary, as a host that keeps only 4-byte alignment may, and calls the
// stdcall `function`. Returns its EAX; *stack_error is the stack pointer after the
// call less where the callee should have left it (0 when it removed exactly `bytes`).
extern "C" void* CallWithStackSkew(const void* function, const void* block, unsigned bytes, unsigned skew,
                                   int* stack_error);
__asm__(
    ".text\n"
    ".globl _CallWithStackSkew\n"
    "_CallWithStackSkew:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    pushl %ebx\n"
    "    movl %esp, %ebx\n"
    "    movl 16(%ebp), %ecx\n"
    "    subl %ecx, %esp\n"
    "    andl $-16, %esp\n"
    "    subl 20(%ebp), %esp\n"
    "    movl 12(%ebp), %esi\n"
    "    movl %esp, %edi\n"
    "    cld\n"
    "    rep movsb\n"  // leaves %edi at the stack pointer the callee must return with
    "    movl 8(%ebp), %eax\n"
    "    call *%eax\n"
    "    movl %esp, %edx\n"
    "    subl %edi, %edx\n"
    "    movl 24(%ebp), %ecx\n"
    "    movl %edx, (%ecx)\n"
    "    movl %ebx, %esp\n"
    "    popl %ebx\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");

// An export's argument block, first argument first, as the stdcall frame lays it out.
struct ArgumentBlock {
    unsigned char bytes[96];
    unsigned size = 0;
    template <class T>
    void Add(const T& value) {
        std::memcpy(bytes + size, &value, sizeof value);
        size += sizeof value;
    }
};
#endif

// The search's progress callback and its context, for GavrelMethodBandwidth.
struct SearchProgress {
    GavrelProgress callback = nullptr;
    void* context = nullptr;
};

// Calls a VARIANT-returning export; on 32-bit x86 through a frame built by hand with
// a random stack skew, checking that the callee removed its argument bytes. The
// methods module's exports take their arguments in order from `args`, the options
// last.
VARIANT* CallExport(const host::Module& module, const host::MethodsModule& methods, ExportId which, VARIANT* result,
                    const std::vector<Argument>& args, double h, const SearchProgress& progress,
                    RandomSource& random, int& stack_error) {
    stack_error = 0;
#if defined(__i386__)
    ArgumentBlock block;
    block.Add(result);
    const void* function = nullptr;
    switch (which) {
        case MethodVersionExport: function = reinterpret_cast<const void*>(methods.version); break;
        case MethodFitExport:
        case MethodLooFitExport:
        case MethodPredictExport:
        case MethodCvScoreExport:
        case MethodCvGridExport:
        case MethodSlopeExport:
        case MethodBandExport:
            function = which == MethodFitExport       ? reinterpret_cast<const void*>(methods.fit)
                       : which == MethodLooFitExport  ? reinterpret_cast<const void*>(methods.loo_fit)
                       : which == MethodPredictExport ? reinterpret_cast<const void*>(methods.predict)
                       : which == MethodCvScoreExport ? reinterpret_cast<const void*>(methods.cv_score)
                       : which == MethodSlopeExport   ? reinterpret_cast<const void*>(methods.slope)
                       : which == MethodBandExport    ? reinterpret_cast<const void*>(methods.band)
                                                      : reinterpret_cast<const void*>(methods.cv_grid);
            for (const Argument& a : args) block.Add(a.v);
            break;
        case MethodBandwidthExport:
            function = reinterpret_cast<const void*>(methods.bandwidth);
            block.Add(args[0].v);
            block.Add(args[1].v);
            block.Add(progress.callback);
            block.Add(progress.context);
            block.Add(args[2].v);
            break;
        case CheckExport:
            function = reinterpret_cast<const void*>(module.check_and_ret_variant);
            block.Add(args[0].v);
            break;
        case FitExport:
        case CrossExport:
            function = reinterpret_cast<const void*>(which == FitExport ? module.gavrel : module.gavrel_cross);
            block.Add(args[0].v);
            block.Add(args[1].v);
            block.Add(h);
            break;
        case ValiExport:
            function = reinterpret_cast<const void*>(module.gavrel_vali);
            block.Add(args[0].v);
            block.Add(args[1].v);
            block.Add(h);
            block.Add(args[2].v);
            break;
        default: return nullptr;
    }
    return static_cast<VARIANT*>(
        CallWithStackSkew(function, block.bytes, block.size, 4 * random.Below(4), &stack_error));
#else
    (void)random;
    switch (which) {
        case MethodVersionExport: return methods.version(result);
        case MethodFitExport: return methods.fit(result, args[0].v, args[1].v, args[2].v, args[3].v);
        case MethodLooFitExport: return methods.loo_fit(result, args[0].v, args[1].v, args[2].v, args[3].v);
        case MethodPredictExport:
            return methods.predict(result, args[0].v, args[1].v, args[2].v, args[3].v, args[4].v);
        case MethodCvScoreExport: return methods.cv_score(result, args[0].v, args[1].v, args[2].v, args[3].v);
        case MethodBandwidthExport:
            return methods.bandwidth(result, args[0].v, args[1].v, progress.callback, progress.context, args[2].v);
        case MethodCvGridExport: return methods.cv_grid(result, args[0].v, args[1].v, args[2].v);
        case MethodSlopeExport: return methods.slope(result, args[0].v, args[1].v, args[2].v, args[3].v, args[4].v);
        case MethodBandExport: return methods.band(result, args[0].v, args[1].v, args[2].v, args[3].v, args[4].v);
        case CheckExport: return module.check_and_ret_variant(result, args[0].v);
        case FitExport: return module.gavrel(result, args[0].v, args[1].v, h);
        case ValiExport: return module.gavrel_vali(result, args[0].v, args[1].v, h, args[2].v);
        case CrossExport: return module.gavrel_cross(result, args[0].v, args[1].v, h);
        default: return nullptr;
    }
#endif
}

// ---- Calls from inside a property get ----------------------------------------------------

// Some objects call Gavrel themselves before they give their value, in the middle of
// the outer call and under its x87 control word: the inner call must give its own
// answer, bit for bit, and leave the outer one undisturbed.
struct Reentry {
    const host::Module* module = nullptr;
    VARIANT responses, predictors;
    std::vector<std::uint64_t> want;
    std::uint64_t calls = 0;
    std::uint64_t failures = 0;
} reentry;

void Reenter() {
    VARIANT result;
    reentry.module->gavrel(&result, reentry.responses, reentry.predictors, 0.75);
    ++reentry.calls;
    if (ResultBits(result) != reentry.want) ++reentry.failures;
    VariantClear(&result);
}

void SetUpReentry(const host::Module& module) {
    Matrix x(3, 1), y(3, 1);
    x.values = {0.0, 1.0, 2.5};
    y.values = {1.0, -2.0, 4.0};
    reentry.module = &module;
    reentry.predictors = ArrayVariant(NewArray(x));
    reentry.responses = ArrayVariant(NewArray(y, {.element = VT_R8}));
    const Matrix fitted = FitInSample(x, y, 0.75);
    reentry.want = {3, 1};
    for (double v : fitted.values) reentry.want.push_back(Bits(v));
    SetReentryHook(Reenter);
}

void TearDownReentry() {
    SetReentryHook(nullptr);
    SafeArrayDestroy(V_ARRAY(&reentry.predictors));
    SafeArrayDestroy(V_ARRAY(&reentry.responses));
}

// ---- Expected results ----------------------------------------------------------------

struct Expected {
    bool table = false;  // false: the sheet error `error`
    Matrix values;
    SCODE error = ValueError;
    std::vector<bool> omitted;  // per row of `values` (or none): #N/A in every cell, a row left out
};

// rows x cols of `model` as a matrix; false when a cell there is not a number. With
// `missing` (rows entries), a missing cell marks its row there instead (its value NaN).
bool Block(const TableModel& model, std::int64_t rows, std::int64_t cols, Matrix& out,
           std::vector<bool>* missing = nullptr) {
    out = Matrix(static_cast<std::int32_t>(rows), static_cast<std::int32_t>(cols));
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) {
            const Cell& cell = model.at(r, c);
            double& value = out.at(static_cast<std::int32_t>(r), static_cast<std::int32_t>(c));
            if (cell.number) {
                value = cell.value;
            } else if (missing != nullptr && cell.missing) {
                (*missing)[static_cast<std::size_t>(r)] = true;
                value = gavrel::CanonicalNaN;
            } else {
                return false;
            }
        }
    return true;
}

Expected ExpectFit(const Argument& responses, const Argument& predictors, double h, bool leave_one_out) {
    Expected e;
    const TableModel &x = predictors.model, &y = responses.model;
    if (!x.is_table || !y.is_table || y.cols < 1 || y.rows < x.rows) return e;
    Matrix xs, ys;
    if (!Block(x, x.rows, x.cols, xs) || !Block(y, x.rows, y.cols, ys)) return e;
    e.values = leave_one_out ? FitLeaveOneOut(xs, ys, h) : FitInSample(xs, ys, h);
    e.table = true;
    return e;
}

Expected ExpectVali(const Argument& responses, const Argument& predictors, double h, const Argument& points) {
    Expected e;
    const TableModel &x = predictors.model, &y = responses.model, &p = points.model;
    if (!x.is_table || !y.is_table || !p.is_table || y.cols < 1) return e;
    const std::int64_t n = y.rows, d = p.cols, m = p.rows;
    if (x.rows < n || x.cols < d) return e;
    Matrix xs, ys, ps;
    if (!Block(x, n, d, xs) || !Block(y, n, 1, ys) || !Block(p, m, d, ps)) return e;
    e.values = PredictAt(xs, ys, h, ps);
    e.table = true;
    return e;
}

// ---- Checking one call -----------------------------------------------------------------

class CallCheck {
public:
    CallCheck(const std::vector<const Argument*>& arguments, Stats& stats, bool verbose)
        : arguments_(arguments), stats_(stats), verbose_(verbose) {}

    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!failed_) {
            std::printf("call %" PRIu64 " (%s) of seed %" PRIu64 " FAILED\n", current.index,
                        ExportNames[current.export_id], current.seed);
            DescribeArguments();
        }
        failed_ = true;
        va_list list;
        va_start(list, format);
        std::printf("  ");
        std::vprintf(format, list);
        std::printf("\n");
        va_end(list);
    }

    void DescribeArguments() const {
        for (std::size_t i = 0; i < arguments_.size(); ++i) {
            const TableModel& m = arguments_[i]->model;
            std::printf("  argument %u: %s -> ", static_cast<unsigned>(i + 1), arguments_[i]->description.c_str());
            if (m.is_table)
                std::printf("table %" PRId64 " x %" PRId64 "\n", m.rows, m.cols);
            else
                std::printf("no table\n");
        }
    }

    void Count(OutcomeId outcome) { ++stats_.tally[current.export_id][outcome]; }
    bool failed() const { return failed_; }
    bool verbose() const { return verbose_; }

private:
    const std::vector<const Argument*>& arguments_;
    Stats& stats_;
    bool verbose_;
    bool failed_ = false;
};

OutcomeId ErrorOutcome(SCODE code) {
    return code == ValueError ? ValueResult : code == NumError ? NumResult : OtherError;
}

// An estimator's result against the expected table or #VALUE!.
void CheckEstimate(CallCheck& check, const VARIANT& result, const Expected& expected) {
    if (V_VT(&result) == VT_ERROR) {
        check.Count(ErrorOutcome(V_ERROR(&result)));
        if (expected.table || V_ERROR(&result) != expected.error)
            check.Fail("got VT_ERROR 0x%08lX, want %s", static_cast<unsigned long>(V_ERROR(&result)),
                       expected.table ? "a table" : expected.error == NumError ? "#NUM!" : "#VALUE!");
        return;
    }
    if (V_VT(&result) != (VT_ARRAY | VT_VARIANT) || V_ARRAY(&result) == nullptr) {
        check.Count(OtherError);
        check.Fail("result has type 0x%04X: neither a table nor VT_ERROR", V_VT(&result));
        return;
    }
    bool left_out = false;
    for (bool omitted : expected.omitted) left_out = left_out || omitted;
    check.Count(left_out ? OmittedRowsResult : ArrayResult);
    if (!expected.table) check.Fail("got a table, want a sheet error");
    SAFEARRAY* array = V_ARRAY(&result);
    VARTYPE element = VT_EMPTY;
    LONG lower[2] = {0, 0}, upper[2] = {-1, -1};
    const bool shaped =
        SafeArrayGetDim(array) == 2 && SUCCEEDED(SafeArrayGetVartype(array, &element)) && element == VT_VARIANT &&
        array->cLocks == 0 && SUCCEEDED(SafeArrayGetLBound(array, 1, &lower[0])) &&
        SUCCEEDED(SafeArrayGetLBound(array, 2, &lower[1])) && SUCCEEDED(SafeArrayGetUBound(array, 1, &upper[0])) &&
        SUCCEEDED(SafeArrayGetUBound(array, 2, &upper[1])) && lower[0] == 1 && lower[1] == 1;
    if (!shaped) {
        check.Fail("the result array is not a 2-D array of VARIANTs with lower bounds 1");
        return;
    }
    if (!expected.table) return;
    const Matrix& want = expected.values;
    if (upper[0] != want.rows || upper[1] != want.cols) {
        check.Fail("result is %ld x %ld, want %d x %d", static_cast<long>(upper[0]), static_cast<long>(upper[1]),
                   want.rows, want.cols);
        return;
    }
    for (std::int32_t r = 0; r < want.rows; ++r)
        for (std::int32_t c = 0; c < want.cols; ++c) {
            LONG index[2] = {r + 1, c + 1};
            VARIANT* element_at = nullptr;
            if (FAILED(SafeArrayPtrOfIndex(array, index, reinterpret_cast<void**>(&element_at)))) {
                check.Fail("no element (%d, %d)", r + 1, c + 1);
                return;
            }
            if (!expected.omitted.empty() && expected.omitted[static_cast<std::size_t>(r)]) {
                if (V_VT(element_at) != VT_ERROR || V_ERROR(element_at) != GAVREL_SCODE_NA) {
                    check.Fail("element (%d, %d) of a row left out is type %u, want #N/A", r + 1, c + 1,
                               V_VT(element_at));
                    return;
                }
                continue;
            }
            const std::uint64_t got = Bits(V_R8(element_at));
            const std::uint64_t wanted = Bits(want.at(r, c));
            if (V_VT(element_at) != VT_R8 || got != wanted) {
                check.Fail("element (%d, %d) is type %u bits %016" PRIX64 ", want VT_R8 bits %016" PRIX64, r + 1, c + 1,
                           V_VT(element_at), got, wanted);
                return;
            }
        }
}

// Whether VariantCopyInd can follow the reference of `v`: it reads through the
// pointer, and for a VARIANT by reference through that VARIANT's own, unchecked.
bool Followable(const VARIANT& v) {
    if (V_BYREF(&v) == nullptr) return false;
    if (V_VT(&v) != (VT_BYREF | VT_VARIANT)) return true;
    const VARIANT* target = V_VARIANTREF(&v);
    return !V_ISBYREF(target) || V_BYREF(target) != nullptr;
}

// CheckAndRetVariant's result; true when it belongs to the caller (to be cleared).
bool CheckResolution(CallCheck& check, const VARIANT& result, const Argument& argument) {
    switch (argument.resolution) {
        case Resolution::None:
            check.Count(Unchanged);
            if (std::memcmp(&result, &argument.v, sizeof result) != 0)
                check.Fail("the argument did not come back unchanged");
            return false;
        case Resolution::NullObject:
            check.Count(ErrorOutcome(V_VT(&result) == VT_ERROR ? V_ERROR(&result) : 0));
            if (V_VT(&result) != VT_ERROR || V_ERROR(&result) != E_POINTER)
                check.Fail("a null object did not give E_POINTER");
            return false;
        case Resolution::Object: break;
    }
    SCODE want = S_OK;
    switch (argument.object->behaviour()) {
        case ValueBehaviour::UnknownName: want = DISP_E_UNKNOWNNAME; break;
        case ValueBehaviour::Raises: want = DISP_E_EXCEPTION; break;
        case ValueBehaviour::Fails: want = E_FAIL; break;
        default: break;
    }
    if (want != S_OK) {
        check.Count(ErrorOutcome(V_VT(&result) == VT_ERROR ? V_ERROR(&result) : 0));
        if (V_VT(&result) != VT_ERROR || V_ERROR(&result) != want)
            check.Fail("a failing object gave type %u, want VT_ERROR 0x%08lX", V_VT(&result),
                       static_cast<unsigned long>(want));
        return false;
    }
    const VARIANT& given = argument.object->last_given();
    if (!V_ISBYREF(&given)) {
        check.Count(Fetched);
        if (std::memcmp(&result, &given, sizeof result) != 0)
            check.Fail("the result is not the VARIANT the object gave");
        return true;
    }
    // A value by reference may point into the object, which is released before the
    // call returns: what comes back is the platform's copy of what it refers to
    // (VariantCopyInd), or an error where there is nothing to copy.
    if (!Followable(given)) {
        check.Count(ErrorOutcome(V_VT(&result) == VT_ERROR ? V_ERROR(&result) : 0));
        if (V_VT(&result) != VT_ERROR || V_ERROR(&result) != E_POINTER)
            check.Fail("a null reference from an object gave type %u, want VT_ERROR E_POINTER", V_VT(&result));
        return false;
    }
    VARIANT copy;
    VariantInit(&copy);
    const HRESULT copied = VariantCopyInd(&copy, const_cast<VARIANT*>(&given));
    if (FAILED(copied)) {
        check.Count(ErrorOutcome(V_VT(&result) == VT_ERROR ? V_ERROR(&result) : 0));
        if (V_VT(&result) != VT_ERROR || V_ERROR(&result) != copied)
            check.Fail("a reference VariantCopyInd cannot follow gave type %u, want VT_ERROR 0x%08lX", V_VT(&result),
                       static_cast<unsigned long>(copied));
        return false;
    }
    check.Count(Fetched);
    const VARTYPE type = V_VT(&copy);
    const bool owns_memory =
        (type & VT_ARRAY) != 0 || type == VT_BSTR || type == VT_DISPATCH || type == VT_UNKNOWN || type == VT_RECORD;
    if (V_VT(&result) != type || (!owns_memory && std::memcmp(&result, &copy, sizeof result) != 0))
        check.Fail("the result (type %u) is not the copy of what the object's reference leads to (type %u)",
                   V_VT(&result), type);
    VariantClear(&copy);
    return true;
}


// ---- The methods module ------------------------------------------------------------------

// The options of the methods module's exports, as bits, and the ones each export takes.
enum OptionName : unsigned {
    MethodName = 1u << 0,
    LowerName = 1u << 1,
    UpperName = 1u << 2,
    GridSizeName = 1u << 3,
    PerColumnName = 1u << 4,
    TraceName = 1u << 5,
    ThreadsName = 1u << 6,
    MissingName = 1u << 7,
    LevelName = 1u << 8,
    ReplicatesName = 1u << 9,
    SeedName = 1u << 10,
};

unsigned NamesTaken(ExportId which) {
    switch (which) {
        case MethodFitExport:
        case MethodPredictExport:
        case MethodSlopeExport: return MethodName | MissingName;
        case MethodLooFitExport:
        case MethodCvScoreExport: return MethodName | ThreadsName | MissingName;
        case MethodBandwidthExport:
            return MethodName | LowerName | UpperName | GridSizeName | PerColumnName | TraceName | ThreadsName |
                   MissingName;
        case MethodCvGridExport: return MethodName | LowerName | UpperName | GridSizeName | ThreadsName | MissingName;
        case MethodBandExport: return MethodName | LevelName | ReplicatesName | SeedName | ThreadsName | MissingName;
        default: return 0;
    }
}

// What a call's options argument holds, as the module is to read it.
struct OptionsModel {
    unsigned names = 0;    // every name given, with a value or with Empty
    bool readable = true;  // false: a name unknown or given twice, a value of the wrong kind or out of range
    method::SearchOptions search;
    bool trace = false;
    method::MissingValues missing = method::MissingValues::Error;
    method::BandOptions band;
};

struct MethodsCall {
    OptionsModel options;
    int cancel_at = 0;  // the progress callback's answer is non-zero at this call; 0: never
    bool with_progress = false;
};

// A whole number as VT_I4 half the time when it fits, else VT_R8.
VARIANT WholeValue(RandomSource& random, double value) {
    if (!(value >= -2147483648.0 && value <= 2147483647.0) || value != static_cast<double>(static_cast<LONG>(value)) ||
        random.Percent(50))
        return host::Number(value);
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = static_cast<LONG>(value);
    return v;
}

VARIANT EmptyValue() {
    VARIANT v;
    VariantInit(&v);
    return v;
}

std::string DescribeValue(const VARIANT& v) {
    char text[64];
    switch (V_VT(&v)) {
        case VT_EMPTY: return "Empty";
        case VT_ERROR: return "missing";
        case VT_BOOL: return V_BOOL(&v) != VARIANT_FALSE ? "TRUE" : "FALSE";
        case VT_I4: std::snprintf(text, sizeof text, "%ld", static_cast<long>(V_I4(&v))); return text;
        case VT_R4: std::snprintf(text, sizeof text, "%.9gf", static_cast<double>(V_R4(&v))); return text;
        case VT_R8: std::snprintf(text, sizeof text, "%.17g", V_R8(&v)); return text;
        case VT_BSTR: {
            std::string out = "\"";
            for (UINT i = 0; i < SysStringLen(V_BSTR(&v)); ++i) {
                const OLECHAR ch = V_BSTR(&v)[i];
                if (ch == L'\t')
                    out += "\\t";
                else if (ch == L'\n')
                    out += "\\n";
                else
                    out += static_cast<char>(ch < 0x80 ? ch : '?');
            }
            return out + "\"";
        }
        default: std::snprintf(text, sizeof text, "vt %u", V_VT(&v)); return text;
    }
}

// The name/value pairs of one options argument, drawn with their model.
class OptionsDraw {
public:
    OptionsDraw(RandomSource& random, OptionsModel& model) : random_(random), model_(model) {}
    ~OptionsDraw() {
        for (auto& pair : pairs_) VariantClear(&pair.second);
    }
    OptionsDraw(const OptionsDraw&) = delete;
    OptionsDraw& operator=(const OptionsDraw&) = delete;

    // Adds `name` (now and then in upper case) with `value`, which it takes over; `valid`
    // says whether the name takes that value. True when the value is to be read: given
    // (not Empty or missing, which leave the default) and valid. `bit` 0: an unknown name.
    bool Add(unsigned bit, const char* name, VARIANT value, bool valid) {
        std::wstring text;
        const bool upper = random_.Percent(20);
        for (const char* c = name; *c != '\0'; ++c)
            text += static_cast<wchar_t>(upper && *c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
        if (bit == 0 || (model_.names & bit) != 0) model_.readable = false;  // unknown, or given twice
        model_.names |= bit;
        const bool given = !automation::ArgumentNotGiven(value);
        if (given && !valid) model_.readable = false;
        description_ += std::string(description_.empty() ? "" : " ") + std::string(text.begin(), text.end()) + "=" +
                        DescribeValue(value);
        pairs_.emplace_back(std::move(text), value);
        return given && valid;
    }

    // The argument: the pairs in a 1-D array (name, value, name, value...) or in two
    // columns, from lower bound 1 or 0; the caller owns it.
    VARIANT Build(std::string& description) {
        const bool two_columns = random_.Percent(20);
        const LONG lower = random_.Percent(20) ? 0 : 1;
        const auto count = static_cast<ULONG>(pairs_.size());
        SAFEARRAYBOUND bounds[2] = {{two_columns ? count : 2 * count, lower}, {2, lower}};
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, two_columns ? 2 : 1, bounds);
        VARIANT v = EmptyValue();
        if (array == nullptr) return v;
        for (ULONG k = 0; k < count; ++k) {
            VARIANT name = host::Text(pairs_[k].first.c_str());
            LONG at_name[2] = {static_cast<LONG>(lower + (two_columns ? k : 2 * k)), lower};
            LONG at_value[2] = {two_columns ? at_name[0] : at_name[0] + 1, two_columns ? lower + 1 : lower};
            SafeArrayPutElement(array, at_name, &name);
            SafeArrayPutElement(array, at_value, &pairs_[k].second);
            VariantClear(&name);
        }
        V_VT(&v) = VT_ARRAY | VT_VARIANT;
        V_ARRAY(&v) = array;
        description = "options [" + description_ + "]" + (two_columns ? " in two columns" : "") +
                      (lower == 0 ? " from 0" : "");
        return v;
    }

private:
    RandomSource& random_;
    OptionsModel& model_;
    std::vector<std::pair<std::wstring, VARIANT>> pairs_;
    std::string description_;
};

template <std::size_t N>
double OneOf(RandomSource& random, const double (&values)[N]) {
    return values[random.Below(N)];
}

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double NotANumber = std::numeric_limits<double>::quiet_NaN();

// "missing": mostly "omit" in some case and spacing, at times "error" or no such word.
void AddMissing(RandomSource& random, OptionsDraw& draw, OptionsModel& model) {
    struct Word {
        const wchar_t* text;
        int meaning;  // 1 omit, 0 error, -1 neither
    };
    static const Word words[] = {{L"omit", 1},     {L"OMIT", 1},   {L" Omit\t", 1}, {L"oMiT  ", 1},
                                 {L"error", 0},    {L" ERROR ", 0}, {L"omitted", -1}, {L"", -1},
                                 {L"o mit", -1},   {L"NA", -1},     {L"omit\n", -1}, {L"ignore", -1}};
    const std::uint32_t pick = random.Below(20);
    if (pick == 0) {
        draw.Add(MissingName, "missing", EmptyValue(), true);
    } else if (pick == 1) {
        draw.Add(MissingName, "missing", host::Number(1.0), false);
    } else if (pick == 2) {
        draw.Add(MissingName, "missing", host::Boolean(true), false);
    } else {
        const Word& w = pick < 14 ? words[random.Below(4)] : words[random.Below(std::size(words))];
        if (draw.Add(MissingName, "missing", host::Text(w.text), w.meaning >= 0))
            model.missing = w.meaning == 1 ? method::MissingValues::Omit : method::MissingValues::Error;
    }
}

// "level": strictly between 0 and 1, or at or beyond its ends, or not a number.
void AddLevel(RandomSource& random, OptionsDraw& draw, OptionsModel& model) {
    static const double inside[] = {0.95, 0.9, 0.5, 0.99, 0x1p-1074, 0x1.fffffffffffffp-1, 1e-300, 0.999};
    static const double outside[] = {0.0, -0.0, 1.0, -0.5, 1.5, NotANumber, Infinity, -Infinity, 1e300};
    const std::uint32_t pick = random.Below(10);
    if (pick < 4) {
        const double level = static_cast<double>(random.Between(1, 1023)) / 1024.0;
        VARIANT v = host::Number(level);
        if (random.Percent(30)) {
            V_VT(&v) = VT_R4;
            V_R4(&v) = static_cast<float>(level);  // exact: ten bits
        }
        if (draw.Add(LevelName, "level", v, true)) model.band.level = level;
    } else if (pick < 7) {
        const double level = OneOf(random, inside);
        if (draw.Add(LevelName, "level", host::Number(level), true)) model.band.level = level;
    } else if (pick < 9) {
        draw.Add(LevelName, "level", host::Number(OneOf(random, outside)), false);
    } else {
        draw.Add(LevelName, "level", random.Percent(50) ? host::Text(L"0.9") : EmptyValue(), false);
    }
}

// "replicates": mostly a few dozen, at times hundreds, the most, or none of its values.
void AddReplicates(RandomSource& random, OptionsDraw& draw, OptionsModel& model) {
    static const double outside[] = {0.0, -1.0, 2.5, 100001.0, 1e300, NotANumber, Infinity, -Infinity, 0.5};
    const std::uint32_t pick = random.Below(20);
    double replicates = 0.0;
    if (pick < 14)
        replicates = random.Between(1, 40);
    else if (pick == 14)
        replicates = random.Between(41, 300);
    else if (pick == 15)
        replicates = random.Percent(5) ? method::MaxReplicates : method::DefaultReplicates;
    if (replicates > 0) {
        if (draw.Add(ReplicatesName, "replicates", WholeValue(random, replicates), true))
            model.band.replicates = static_cast<int>(replicates);
    } else if (pick < 18) {
        draw.Add(ReplicatesName, "replicates", host::Number(OneOf(random, outside)), false);
    } else {
        draw.Add(ReplicatesName, "replicates", pick == 18 ? host::Text(L"12") : host::Missing(), false);
    }
}

// "seed": whole numbers from 0 to 2^53 (-0 among them), or beyond, or not whole.
void AddSeed(RandomSource& random, OptionsDraw& draw, OptionsModel& model) {
    static const double inside[] = {0.0, -0.0, 1.0, method::MaxBandSeed, method::MaxBandSeed - 1.0, 2147483647.0};
    static const double outside[] = {-1.0, method::MaxBandSeed + 2.0, 0.5, NotANumber, Infinity, 1e300};
    const std::uint32_t pick = random.Below(10);
    double seed = 0.0;
    if (pick < 3)
        seed = random.Between(0, 1000);
    else if (pick < 5)
        seed = OneOf(random, inside);
    else if (pick < 8)
        seed = static_cast<double>(random.Next() >> 11);  // below 2^53
    if (pick < 8) {
        if (draw.Add(SeedName, "seed", WholeValue(random, seed), true))
            model.band.seed = static_cast<std::uint64_t>(seed);
    } else {
        draw.Add(SeedName, "seed", pick == 8 ? host::Number(OneOf(random, outside)) : host::Text(L"5"), false);
    }
}

// "threads": 1 to 64 change no bits; beyond them, or not whole, #VALUE!.
void AddThreads(RandomSource& random, OptionsDraw& draw) {
    static const double outside[] = {0.0, 65.0, 1.5, -2.0, NotANumber, 1e10};
    const std::uint32_t pick = random.Below(10);
    if (pick < 7)
        draw.Add(ThreadsName, "threads", WholeValue(random, pick == 6 ? 64.0 : random.Between(1, 4)), true);
    else
        draw.Add(ThreadsName, "threads", pick < 9 ? host::Number(OneOf(random, outside)) : host::Text(L"4"), false);
}

// One call's options for `which` and their model: Empty or missing at times, else pairs
// around the names the export takes, some of them not its own, valid and hostile values.
Argument DrawOptions(RandomSource& random, ExportId which, OptionsModel& model) {
    Argument a;
    model = OptionsModel{};
    const std::uint32_t form = random.Below(10);
    if (form == 0) {
        a.v = EmptyValue();
        a.description = "options Empty";
        return a;
    }
    if (form == 1) {
        a.v = host::Missing();
        a.description = "options missing";
        return a;
    }
    OptionsDraw draw(random, model);
    switch (random.Below(6)) {
        case 2:
            if (draw.Add(MethodName, "method", host::Text(L"Linear"), true))
                model.search.method = method::Method::Linear;
            break;
        case 3:
            if (draw.Add(TraceName, "trace", host::Boolean(true), true)) model.trace = true;
            if (draw.Add(GridSizeName, "gridSize", WholeValue(random, 4.0), true)) model.search.grid_size = 4;
            break;
        case 4:
            if (draw.Add(PerColumnName, "perColumn", host::Boolean(false), true)) model.search.per_column = false;
            if (draw.Add(GridSizeName, "GRIDSIZE", host::Number(3.0), true)) model.search.grid_size = 3;
            break;
        case 5:
            if (random.Percent(50)) draw.Add(0, "bandwith", host::Number(3.0), true);
            break;
        default: break;
    }
    if (random.Percent(50)) AddMissing(random, draw, model);
    if (which == MethodBandExport ? random.Percent(90) : random.Percent(4)) {
        if (random.Percent(60)) AddLevel(random, draw, model);
        if (random.Percent(90)) AddReplicates(random, draw, model);
        if (random.Percent(60)) AddSeed(random, draw, model);
    }
    if (random.Percent(10)) AddThreads(random, draw);
    if (random.Percent(4)) AddMissing(random, draw, model);  // once more: a name twice when it was there
    a.v = draw.Build(a.description);
    return a;
}

// A search without the trace in which no candidate was scored: #NUM!.
struct NoneScored {};

// The library's answer, or the sheet error its exception gives at the boundary.
template <class Body>
Expected Library(Body body) {
    Expected e;
    try {
        e.values = body();
        e.table = true;
    } catch (const std::bad_alloc&) {
        e.error = NumError;
    } catch (const NoneScored&) {
        e.error = NumError;
    } catch (...) {
        e.error = ValueError;
    }
    return e;
}

// The library's columns at the rows `used` selects, spread over every row of the
// table they came from: #N/A in every cell of the rows left out.
template <class Body>
Expected LibraryAtRows(const method::RowSelection& used, Body body) {
    Expected e = Library([&] { return method::MatrixOf(method::Expanded(body(), used, gavrel::CanonicalNaN)); });
    if (e.table) e.omitted.assign(used.kept.size(), false);
    for (std::size_t r = 0; r < e.omitted.size(); ++r) e.omitted[r] = !used.kept[r];
    return e;
}

Expected SheetErrorExpected(SCODE error) {
    Expected e;
    e.error = error;
    return e;
}

double ScoreCell(const method::Score& score) { return score.scored ? score.value : gavrel::CanonicalNaN; }

// Whether an argument, once resolved, is Empty or missing: itself, or the value an
// object gives.
bool ResolvesToNotGiven(const Argument& a) {
    if (a.resolution == Resolution::None) return automation::ArgumentNotGiven(a.v);
    return a.resolution == Resolution::Object && a.object->behaviour() == ValueBehaviour::Gives &&
           automation::ArgumentNotGiven(a.object->value());
}

// The methods module's contract on the arguments' models: the options and the shapes
// (#VALUE!), the cells (#VALUE!; with "missing" "omit" a missing cell leaves its row
// out), the bandwidths and the least rows used (#NUM!), then the library.
Expected ExpectMethods(ExportId which, const std::vector<Argument>& args, const MethodsCall& call) {
    if (which == MethodVersionExport) return {};
    const OptionsModel& options = call.options;
    if (!options.readable || (options.names & ~NamesTaken(which)) != 0) return {};
    const method::SearchOptions& search = options.search;
    const bool omit = options.missing == method::MissingValues::Omit;
    const TableModel &y = args[0].model, &x = args[1].model;
    if (!y.is_table || !x.is_table) return {};
    const std::int64_t n = y.rows, d = x.cols;
    if (y.cols != 1 || x.rows != n || d < 1) return {};
    if (search.method == method::Method::Linear && d > method::MaxLinearPredictors) return {};
    Matrix ys, xs;
    std::vector<bool> missing(static_cast<std::size_t>(n));
    std::vector<bool>* const marks = omit ? &missing : nullptr;
    const bool searching = which == MethodBandwidthExport || which == MethodCvGridExport;
    if (searching) {
        if (!Block(y, n, 1, ys, marks) || !Block(x, n, d, xs, marks)) return {};
        const method::RowSelection used = method::RowsWithout(missing);
        const method::Column yc = method::Compacted(ys.values, used);
        const std::vector<method::Column> xc = method::Compacted(method::ColumnsOf(xs), used);
        if (which == MethodCvGridExport)
            return Library([&] {
                const method::CvGridResult grid = method::CvGrid(yc, xc, search);
                Matrix rows(static_cast<std::int32_t>(grid.scores.size()), static_cast<std::int32_t>(d + 1));
                for (std::int32_t r = 0; r < rows.rows; ++r) {
                    for (std::int32_t c = 0; c < d; ++c) rows.at(r, c) = grid.bandwidths[r][c];
                    rows.at(r, static_cast<std::int32_t>(d)) = ScoreCell(grid.scores[r]);
                }
                return rows;
            });
        std::function<bool(const method::Progress&)> progress;
        if (call.with_progress) progress = [&call](const method::Progress& now) { return now.calls == call.cancel_at; };
        const bool trace = options.trace;
        return Library([&] {
            const method::SearchResult found = method::ChooseBandwidths(yc, xc, search, progress);
            if (!trace && found.chosen < 0) throw NoneScored{};
            if (!trace) {
                Matrix row(1, static_cast<std::int32_t>(d));
                row.values = found.bandwidths;
                return row;
            }
            Matrix rows(static_cast<std::int32_t>(found.trace.size()), static_cast<std::int32_t>(d + 4));
            for (std::int32_t r = 0; r < rows.rows; ++r) {
                const method::Candidate& c = found.trace[r];
                rows.at(r, 0) = static_cast<double>(static_cast<int>(c.stage));
                for (std::int32_t k = 0; k < d; ++k) rows.at(r, 1 + k) = c.bandwidths[k];
                rows.at(r, d + 1) = c.score.scored        ? GAVREL_CANDIDATE_SCORED
                                    : c.extreme_responses ? GAVREL_CANDIDATE_UNSCORED_RESPONSES
                                                          : GAVREL_CANDIDATE_UNSCORED;
                rows.at(r, d + 2) = ScoreCell(c.score);
                rows.at(r, d + 3) = r == found.chosen ? 1.0 : 0.0;
            }
            return rows;
        });
    }
    const TableModel& h = args[2].model;
    // GavrelMethodSlope's and GavrelMethodBand's points not given once resolved: the rows.
    const bool rows_or_points = which == MethodSlopeExport || which == MethodBandExport;
    const bool at_rows = rows_or_points && ResolvesToNotGiven(args[3]);
    const bool predicting = which == MethodPredictExport || (rows_or_points && !at_rows);
    if (!h.is_table || n < 1) return {};
    const bool one = h.rows == 1 && h.cols == 1;
    if (!one && !((h.rows == 1 && h.cols == d) || (h.cols == 1 && h.rows == d))) return {};
    Matrix hs, ps;
    std::vector<bool> missing_points;
    if (predicting) {
        const TableModel& p = args[3].model;
        if (!p.is_table || p.cols != d) return {};
        missing_points.assign(static_cast<std::size_t>(p.rows), false);
        if (!Block(y, n, 1, ys, marks) || !Block(x, n, d, xs, marks) || !Block(h, h.rows, h.cols, hs) ||
            !Block(p, p.rows, p.cols, ps, omit ? &missing_points : nullptr))
            return {};
    } else if (!Block(y, n, 1, ys, marks) || !Block(x, n, d, xs, marks) || !Block(h, h.rows, h.cols, hs)) {
        return {};
    }
    std::vector<double> bandwidths(static_cast<std::size_t>(d), hs.values[0]);
    if (!one) bandwidths = hs.values;
    for (double b : bandwidths)
        if (!(b > 0)) return SheetErrorExpected(NumError);
    const method::RowSelection training = method::RowsWithout(missing);
    const int least_rows = which == MethodLooFitExport || which == MethodCvScoreExport ? 2 : 1;
    if (training.used_count() < least_rows) return SheetErrorExpected(NumError);
    const method::RowSelection at_points = method::RowsWithout(missing_points);
    const method::Column yc = method::Compacted(ys.values, training);
    const std::vector<method::Column> xc = method::Compacted(method::ColumnsOf(xs), training);
    const std::vector<method::Column> pc = method::Compacted(method::ColumnsOf(ps), at_points);
    const method::Method m = search.method;
    const method::RowSelection& result_rows = predicting ? at_points : training;
    using Columns = std::vector<method::Column>;
    switch (which) {
        case MethodFitExport:
            return LibraryAtRows(result_rows, [&] { return Columns{method::InSampleFit(m, yc, xc, bandwidths)}; });
        case MethodLooFitExport:
            return LibraryAtRows(result_rows, [&] { return Columns{method::LeaveOneOutFit(m, yc, xc, bandwidths)}; });
        case MethodPredictExport:
            return LibraryAtRows(result_rows, [&] { return Columns{method::PredictionAt(m, yc, xc, bandwidths, pc)}; });
        case MethodSlopeExport:
            return LibraryAtRows(result_rows, [&] {
                return at_rows ? method::SlopesInSample(m, yc, xc, bandwidths)
                               : method::SlopesAt(m, yc, xc, bandwidths, pc);
            });
        case MethodBandExport:
            return LibraryAtRows(result_rows, [&] {
                const method::Band band = at_rows ? method::BandAtRows(m, yc, xc, bandwidths, options.band)
                                                  : method::BandAtPoints(m, yc, xc, bandwidths, pc, options.band);
                return Columns{band.lower, band.upper};
            });
        default:
            return Library([&] {
                Matrix score(1, 1);
                score.at(0, 0) = ScoreCell(method::CvScore(m, yc, xc, bandwidths));
                return score;
            });
    }
}

// The progress callback: answers non-zero at call `cancel_at`, and records whether it
// ran under the host's x87 control word.
struct ProgressSeen {
    int cancel_at = 0;
    unsigned host_control = 0;
    int calls = 0;
    int foreign_controls = 0;
};

int __stdcall CountProgress(void* context, int, int calls, int, double, const double*, int) {
    auto& seen = *static_cast<ProgressSeen*>(context);
    ++seen.calls;
    if (ReadFpState().x87_control != seen.host_control) ++seen.foreign_controls;
    return calls == seen.cancel_at ? 1 : 0;
}

// GavrelMethodVersion's 1 x 2 array: the version text and the frames' revision.
void CheckVersion(CallCheck& check, const VARIANT& result) {
    LONG first[2] = {1, 1}, second[2] = {1, 2};
    VARIANT* text = nullptr;
    VARIANT* frames = nullptr;
    SAFEARRAY* array = V_VT(&result) == (VT_ARRAY | VT_VARIANT) ? V_ARRAY(&result) : nullptr;
    check.Count(array != nullptr ? ArrayResult : OtherError);
    if (array == nullptr || SafeArrayGetDim(array) != 2 ||
        FAILED(SafeArrayPtrOfIndex(array, first, reinterpret_cast<void**>(&text))) ||
        FAILED(SafeArrayPtrOfIndex(array, second, reinterpret_cast<void**>(&frames))) || V_VT(text) != VT_BSTR ||
        V_VT(frames) != VT_I4 || V_I4(frames) != GAVREL_METHODS_FRAMES)
        check.Fail("the version is not a 1 x 2 array of its text and GAVREL_METHODS_FRAMES");
}

// ---- One call ------------------------------------------------------------------------

std::int64_t Near(RandomSource& random, std::int64_t count) {
    static const int delta[] = {-1, 0, 0, 0, 0, 0, 1, 2};
    const std::int64_t nearby = count + delta[random.Below(8)];
    return nearby < 0 ? 0 : nearby;
}

// A call of Gavrel.dll, or with the methods module loaded, of the methods module.
void RunCall(const host::Module& module, const host::MethodsModule& methods, GuardedSlots& slots, std::uint64_t seed,
             std::uint64_t index, Stats& stats, bool verbose) {
    RandomSource random = RandomSource::ForCall(seed, index);
    const auto which = methods.handle == nullptr
                           ? static_cast<ExportId>(random.Below(GavrelExportCount))
                           : static_cast<ExportId>(MethodVersionExport + random.Below(MethodsExportCount));
    current = {seed, index, which};
    const long alive_before = ValueObject::Alive();
    Scene scene(slots);

    // Counts the call will take, and arguments around them.
    std::vector<Argument> args;
    // The methods module's options first, then its responses, predictors and points: with
    // missing cells at times, most often when the options omit their rows.
    MethodsCall methods_call;
    Argument options;
    if (which > MethodVersionExport) {
        options = DrawOptions(random, which, methods_call.options);
        scene.Own(options.v);
    }
    const bool omitting = methods_call.options.missing == method::MissingValues::Omit;
    const int missing = which > MethodVersionExport && random.Percent(omitting ? 70 : 20) ? 15 : 0;
    const std::int64_t n = random.Between(0, 5), d = random.Percent(10) ? 0 : random.Between(1, 3);
    const std::int64_t q = random.Percent(5) ? 0 : random.Between(1, 3), m = random.Between(0, 5);
    double x = 0.0, h = AnyDouble(random);
    switch (which) {
        case CheckExport:
            args.push_back(TableArgument(random, scene, random.Between(0, 3), random.Between(0, 3), 50));
            break;
        case NormExport: x = AnyDouble(random); break;
        case FitExport:
        case CrossExport:
            args.push_back(TableArgument(random, scene, Near(random, n), q, 15));  // responses
            args.push_back(TableArgument(random, scene, n, d, 15));                // predictors
            if (random.Percent(5)) args[0] = args[1];  // one VARIANT (one object) as both tables
            break;
        case ValiExport:
            args.push_back(TableArgument(random, scene, n, q, 15));                              // responses
            args.push_back(TableArgument(random, scene, Near(random, n), Near(random, d), 15));  // predictors
            args.push_back(TableArgument(random, scene, m, d, 15));                              // points
            break;
        case MethodFitExport:
        case MethodLooFitExport:
        case MethodPredictExport:
        case MethodCvScoreExport:
        case MethodSlopeExport:
        case MethodBandExport: {
            args.push_back(TableArgument(random, scene, n, random.Percent(90) ? 1 : 2, 10, missing));  // responses
            args.push_back(TableArgument(random, scene, Near(random, n), d, 10, missing));             // predictors
            const std::int64_t h_rows = random.Percent(50) ? 1 : d, h_cols = h_rows == 1 && random.Percent(50) ? d : 1;
            args.push_back(TableArgument(random, scene, Near(random, h_rows), h_cols, 10));  // bandwidth
            if (which == MethodPredictExport)
                args.push_back(TableArgument(random, scene, m, Near(random, d), 10, missing));
            if (which == MethodSlopeExport || which == MethodBandExport) {
                // Points Empty or missing: the rows.
                Argument at_rows;
                const bool empty = random.Percent(50);
                at_rows.v = empty ? EmptyValue() : host::Missing();
                at_rows.description = empty ? "points Empty" : "points missing";
                args.push_back(random.Percent(30) ? at_rows
                                                  : TableArgument(random, scene, m, Near(random, d), 10, missing));
            }
            break;
        }
        case MethodBandwidthExport:
        case MethodCvGridExport:
            args.push_back(TableArgument(random, scene, Near(random, n), 1, 10, missing));  // responses
            args.push_back(TableArgument(random, scene, n, d, 10, missing));                // predictors
            break;
        default: break;
    }
    ProgressSeen progress_seen;
    SearchProgress progress;
    if (which > MethodVersionExport) {
        args.push_back(options);
        if (which == MethodBandwidthExport && random.Percent(50)) {
            methods_call.with_progress = true;
            methods_call.cancel_at = random.Percent(50) ? static_cast<int>(random.Between(1, 12)) : 0;
            progress_seen.cancel_at = methods_call.cancel_at;
            progress = {CountProgress, &progress_seen};
        }
    }
    std::vector<const Argument*> views;
    for (const Argument& a : args) views.push_back(&a);
    CallCheck check(views, stats, verbose);
    if (verbose) check.DescribeArguments();

    Expected expected;
    if (which == FitExport || which == CrossExport) expected = ExpectFit(args[0], args[1], h, which == CrossExport);
    if (which == ValiExport) expected = ExpectVali(args[0], args[1], h, args[2]);
    // The method library gives the same bits under any x87 control word, so the
    // expectation is computed under the process's own, and the call under a hostile one.
    if (which >= MethodVersionExport) expected = ExpectMethods(which, args, methods_call);

    std::vector<std::string> before;
    for (const Argument& a : args) before.push_back(host::Snapshot(a.v));
    std::vector<ULONG> references;
    long misuses = 0;
    for (ValueObject* object : scene.objects()) {
        references.push_back(object->references());
        misuses += object->misuses() + object->foreign_thread_calls();
    }
    // Each object argument carries one reference, which the call takes over.
    for (const Argument& a : args)
        if (a.resolution == Resolution::Object) a.object->AddRef();

    const bool no_result_pointer = random.Percent(3);
    VARIANT result;
    std::memset(&result, 0xA5, sizeof result);
    VARIANT* const result_pointer = no_result_pointer ? nullptr : &result;
    VARIANT* returned = nullptr;
    double density = 0.0;
    const FpState host = ReadFpState();
    SetHostileX87(random);
    const FpState set = ReadFpState();
    progress_seen.host_control = set.x87_control;
    int stack_error = 0;
    if (which == NormExport)
        density = module.norm_dist(x, h);
    else
        returned = CallExport(module, methods, which, result_pointer, args, h, progress, random, stack_error);
    const FpState after = ReadFpState();
    RestoreX87(host.x87_control);
    if (stack_error != 0) check.Fail("the stack pointer is %d bytes off after the call", stack_error);
    if (after.x87_control != set.x87_control || after.mxcsr_controls != set.mxcsr_controls)
        check.Fail("floating-point controls changed: x87 %04X -> %04X, MXCSR %08X -> %08X", set.x87_control,
                   after.x87_control, set.mxcsr_controls, after.mxcsr_controls);
    if (after.x87_tags != 0xFFFF) check.Fail("x87 register stack not empty after the call (tags %04X)", after.x87_tags);

    bool clear_result = false;
    if (which == NormExport) {
        check.Count(DoubleResult);
        const double want = gavrel::NormDist(x, h);
        if (Bits(density) != Bits(want))
            check.Fail("NormDist(%016" PRIX64 ", %016" PRIX64 ") = %016" PRIX64 ", want %016" PRIX64,
                       Bits(x), Bits(h), Bits(density), Bits(want));
    } else if (no_result_pointer) {
        check.Count(NoResultPointer);
        if (returned != nullptr) check.Fail("returned %p for a null result pointer", static_cast<void*>(returned));
    } else if (returned != &result) {
        check.Fail("returned %p, not the result pointer %p", static_cast<void*>(returned), static_cast<void*>(&result));
    } else if (which == CheckExport) {
        clear_result = CheckResolution(check, result, args[0]);
    } else if (which == MethodVersionExport) {
        CheckVersion(check, result);
        clear_result = true;
    } else {
        CheckEstimate(check, result, expected);
        clear_result = true;
    }
    if (clear_result && FAILED(VariantClear(&result))) check.Fail("the result could not be cleared");

    for (std::size_t i = 0; i < args.size(); ++i)
        if (host::Snapshot(args[i].v) != before[i]) check.Fail("argument %u changed", static_cast<unsigned>(i + 1));
    long misuses_after = 0;
    for (std::size_t i = 0; i < scene.objects().size(); ++i) {
        const ValueObject* object = scene.objects()[i];
        if (object->references() != references[i])
            check.Fail("object %u: %lu references before the call, %lu after", static_cast<unsigned>(i + 1),
                       static_cast<unsigned long>(references[i]), static_cast<unsigned long>(object->references()));
        misuses_after += object->misuses() + object->foreign_thread_calls();
    }
    if (misuses_after != misuses) check.Fail("an object was called with unexpected arguments or on another thread");
    if (progress_seen.foreign_controls != 0)
        check.Fail("the progress callback ran %d times under other x87 controls than the host's",
                   progress_seen.foreign_controls);
    if (const int refused = scene.TearDown()) check.Fail("%d arrays could not be destroyed (left locked?)", refused);
    if (ValueObject::Alive() != alive_before)
        check.Fail("%ld objects outlived the call", ValueObject::Alive() - alive_before);

    current.export_id = -1;
    ++stats.calls;
    if (check.failed()) ++stats.failed_calls;
}

// ---- Running -------------------------------------------------------------------------

bool ParseOptions(int argc, char** argv, Options& options) {
    if (argc < 2) return false;
    options.module = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (option == "--seed")
            options.seed = std::strtoull(value, nullptr, 0);
        else if (option == "--calls")
            options.calls = std::strtoull(value, nullptr, 0);
        else if (option == "--seconds")
            options.seconds = std::strtod(value, nullptr);
        else if (option == "--call")
            options.only_call = std::strtoll(value, nullptr, 0);
        else if (option == "--figures")
            options.figures = value;
        else if (option == "--methods")
            options.methods = value;
        else
            return false;
    }
    return true;
}

void PrintSummary(std::FILE* out, const Stats& stats, const Options& options, double seconds, long long growth) {
    std::fprintf(out,
                 "hostile_input (%s): %" PRIu64 " calls in %.1f s, seed %" PRIu64 ", %" PRIu64 " failed; %" PRIu64
                 " more from inside property gets; private bytes %+lld\n",
                 sizeof(void*) == 4 ? "32-bit" : "64-bit", stats.calls, seconds, options.seed, stats.failed_calls,
                 reentry.calls, growth);
    for (int e = 0; e < ExportCount; ++e) {
        std::uint64_t total = 0;
        for (int o = 0; o < OutcomeCount; ++o) total += stats.tally[e][o];
        if (total == 0) continue;
        std::fprintf(out, "  %-18s %7" PRIu64 ":", ExportNames[e], total);
        for (int o = 0; o < OutcomeCount; ++o)
            if (stats.tally[e][o] != 0) std::fprintf(out, "  %s %" PRIu64, OutcomeNames[o], stats.tally[e][o]);
        std::fprintf(out, "\n");
    }
}

int Run(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: hostile_input MODULE [--methods METHODS-MODULE] [--seed X] [--calls N] [--seconds S] "
                     "[--call I] [--figures FILE]\n");
        return 2;
    }
    SetUnhandledExceptionFilter(CrashFilter);
    std::set_terminate(TerminateHandler);
    host::Module module;
    if (!host::LoadModule(options.module, module)) return 2;
    host::MethodsModule methods;
    if (options.methods != nullptr && !host::LoadMethodsModule(options.methods, methods)) return 2;

    SetUpReentry(module);
    GuardedSlots slots(96);
    Stats stats;
    const std::uint64_t private_before = PrivateBytes();
    const ULONGLONG start = GetTickCount64();
    if (options.only_call >= 0) {
        RunCall(module, methods, slots, options.seed, static_cast<std::uint64_t>(options.only_call), stats, true);
    } else {
        const auto limit_ms = static_cast<ULONGLONG>(options.seconds * 1000.0);
        for (std::uint64_t i = 0; i < options.calls; ++i) {
            if ((i & 63) == 0 && GetTickCount64() - start > limit_ms) break;
            RunCall(module, methods, slots, options.seed, i, stats, false);
            if (stats.failed_calls >= 20) {
                std::printf("stopping after 20 failed calls\n");
                break;
            }
        }
    }
    const double seconds = static_cast<double>(GetTickCount64() - start) / 1000.0;
    const long long growth = static_cast<long long>(PrivateBytes()) - static_cast<long long>(private_before);
    TearDownReentry();
    if (reentry.failures != 0) {
        std::printf("%" PRIu64 " of %" PRIu64 " calls from inside a property get went wrong\n", reentry.failures,
                    reentry.calls);
        ++stats.failed_calls;
    }
    if (ValueObject::Alive() != 0) {
        std::printf("%ld test objects still alive at the end\n", ValueObject::Alive());
        ++stats.failed_calls;
    }
    PrintSummary(stdout, stats, options, seconds, growth);
    if (options.figures != nullptr)
        if (std::FILE* f = std::fopen(options.figures, "w")) {
            PrintSummary(f, stats, options, seconds, growth);
            std::fclose(f);
        }
    return stats.failed_calls == 0 && stats.calls > 0 ? 0 : 1;
}

}  // namespace
}  // namespace gavrel::reliability

int main(int argc, char** argv) { return gavrel::reliability::Run(argc, argv); }
