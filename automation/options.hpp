// The trailing `options` argument of GavrelMethods.dll's exports: name/value pairs
// (methods_exports.hpp states the form and every name) read into the options of the
// method library.
#ifndef GAVREL_AUTOMATION_OPTIONS_HPP
#define GAVREL_AUTOMATION_OPTIONS_HPP

#include <windows.h>
#include <oleauto.h>

#include "band.hpp"
#include "bandwidth_search.hpp"
#include "missing_rows.hpp"
#include "workers.hpp"
#include "marshalling.hpp"

namespace gavrel::automation {

// The names an export takes, as a set of bits; any other name is unknown there.
enum OptionName : unsigned {
    MethodOption = 1u << 0,
    LowerOption = 1u << 1,
    UpperOption = 1u << 2,
    GridSizeOption = 1u << 3,
    PerColumnOption = 1u << 4,
    TraceOption = 1u << 5,
    ThreadsOption = 1u << 6,
    MissingOption = 1u << 11,
    LevelOption = 1u << 7,
    ReplicatesOption = 1u << 8,
    SeedOption = 1u << 9,
};

struct MethodOptions {
    method::SearchOptions search;  // method, lower, upper, gridSize, perColumn (0 bounds: not given)
    bool trace = false;
    int threads = 0;  // 0: not given (DefaultThreads of the logical processors)
    method::MissingValues missing = method::MissingValues::Error;
    method::BandOptions band;  // level, replicates, seed
};

// The grid sizes "gridSize" takes.
constexpr int MinGridSize = 2;
constexpr int MaxGridSize = 10000;

// The thread counts "threads" takes; a fit never splits into more ranges than it has
// blocks of rows.
constexpr int MinThreads = 1;
constexpr int MaxThreads = 64;

// The workers of a call's leave-one-out fits: options.threads of them, or when not
// given the machine's logical processors, at most method::MaxDefaultThreads; one is
// the serial path.
method::Workers WorkersFor(const MethodOptions& options);

// Reads `options` (Empty, missing, or an array of VARIANTs holding name, value pairs:
// 1-D of even length, or 2-D with two columns; also by reference) into `read`, which
// keeps its defaults for every name not given. Outcome::Value for any other form, a
// name that is not text, a name not in `accepted`, a name given twice, or a value of
// the wrong kind; "lower" and "upper" must be positive and finite, and lower below
// upper when both are given. The argument is only read; `read` is changed only on
// success. Throws std::bad_alloc when a value cannot be copied.
Outcome ReadOptions(const VARIANT& options, unsigned accepted, MethodOptions& read);

}  // namespace gavrel::automation

#endif  // GAVREL_AUTOMATION_OPTIONS_HPP
