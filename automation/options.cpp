// Reading the options argument; see options.hpp.
#include "options.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "boundary.hpp"
#include "windows_workers.hpp"

namespace gavrel::automation {

namespace {

// Owns a VARIANT copied out of the options array.
struct Element {
    VARIANT v;
    Element() { VariantInit(&v); }
    ~Element() { VariantClear(&v); }
    // A copy would share the string or array inside the VARIANT, and both destructors would
    // release it.
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
};

// What a VARIANT by reference to a VARIANT leads to (one level), or the VARIANT
// itself; null when the reference leads nowhere.
const VARIANT* Target(const VARIANT& v) {
    // A reference whose pointer is null yields null, so callers must test the result before
    // reading through it.
    if (V_VT(&v) != (VT_BYREF | VT_VARIANT)) return &v;
    return V_VARIANTREF(&v);
}

bool NotGiven(const VARIANT& v) { return ArgumentNotGiven(v); }

// The text of a string value, directly or by reference; false for anything else.
bool TextOf(const VARIANT& v, const OLECHAR*& text, UINT& length) {
    BSTR s = nullptr;
    if (V_VT(&v) == VT_BSTR)
        s = V_BSTR(&v);
    else if (V_VT(&v) == (VT_BYREF | VT_BSTR) && V_BSTRREF(&v) != nullptr)
        s = *V_BSTRREF(&v);
    else
        return false;
    // The text is borrowed, not copied: it stays valid only while the VARIANT behind it is neither
    // cleared nor overwritten. A null BSTR becomes empty text of length 0.
    text = s != nullptr ? s : L"";
    length = SysStringLen(s);
    return true;
}

// Whether text[0..length) is `word` in any case (ASCII letters).
bool SameWord(const OLECHAR* text, UINT length, const char* word) {
    // Comparing lengths first keeps word[i] in range and rules out prefixes, so "low" does not
    // match "lower".
    if (std::strlen(word) != length) return false;
    for (UINT i = 0; i < length; ++i) {
        OLECHAR ch = text[i];
        if (ch >= L'A' && ch <= L'Z') ch = static_cast<OLECHAR>(ch - L'A' + L'a');
        char want = word[i];
        // The word is folded as well as the text, because table names such as "gridSize" contain
        // capitals themselves.
        if (want >= 'A' && want <= 'Z') want = static_cast<char>(want - 'A' + 'a');
        if (ch != static_cast<OLECHAR>(want)) return false;
    }
    return true;
}

bool IsBlank(OLECHAR ch) { return ch == L' ' || ch == L'\t'; }

// TextOf without the blanks around the text.
bool TrimmedTextOf(const VARIANT& v, const OLECHAR*& text, UINT& length) {
    // Used for the values that are words, not for option names: " linear " is accepted as a
    // method, but a name with blanks around it matches nothing. Text made only of blanks ends with
    // length 0.
    if (!TextOf(v, text, length)) return false;
    while (length > 0 && IsBlank(text[0])) ++text, --length;
    while (length > 0 && IsBlank(text[length - 1])) --length;
    return true;
}

// Takes true booleans only and leaves `value` alone otherwise, so a caller can go on to try
// another reading of the same VARIANT.
bool BooleanOf(const VARIANT& v, bool& value) {
    if (V_VT(&v) == VT_BOOL) {
        value = V_BOOL(&v) != VARIANT_FALSE;
        return true;
    }
    if (V_VT(&v) == (VT_BYREF | VT_BOOL) && V_BOOLREF(&v) != nullptr) {
        value = *V_BOOLREF(&v) != VARIANT_FALSE;
        return true;
    }
    return false;
}

bool NumberOf(const VARIANT& v, double& value) { return CellToDouble(v, value) == Outcome::Ok; }

// "error" or "omit", in any case, blanks around it allowed.
bool MissingValuesOf(const VARIANT& v, method::MissingValues& value) {
    const OLECHAR* text = nullptr;
    UINT length = 0;
    if (!TrimmedTextOf(v, text, length)) return false;
    if (SameWord(text, length, "error"))
        value = method::MissingValues::Error;
    else if (SameWord(text, length, "omit"))
        value = method::MissingValues::Omit;
    else
        return false;
    return true;
}

struct NameEntry {
    const char* name;
    OptionName bit;
};

// ReadPair looks names up here and ReadValue switches on the bit, so a new option needs both an
// entry and a case; each bit must be distinct, since the bits also form the accepted and given
// masks.
constexpr NameEntry Names[] = {
    {"method", MethodOption},       {"lower", LowerOption},         {"upper", UpperOption},
    {"gridSize", GridSizeOption},   {"perColumn", PerColumnOption}, {"trace", TraceOption},
    {"threads", ThreadsOption},
    {"missing", MissingOption},
    {"level", LevelOption},         {"replicates", ReplicatesOption}, {"seed", SeedOption},
};

// One value into `read`; false when it is of the wrong kind or out of range.
bool ReadValue(OptionName name, const VARIANT& value, MethodOptions& read) {
    double number = 0;
    switch (name) {
        case MethodOption: {
            const OLECHAR* text = nullptr;
            UINT length = 0;
            if (!TrimmedTextOf(value, text, length)) return false;
            if (SameWord(text, length, "constant"))
                read.search.method = method::Method::Constant;
            else if (SameWord(text, length, "linear"))
                read.search.method = method::Method::Linear;
            else
                return false;
            return true;
        }
        case LowerOption:
        case UpperOption:
            // Writing the test as !(number > 0) also refuses NaN, for which every comparison is
            // false; infinity passes that test and is caught by isfinite.
            if (!NumberOf(value, number) || !(number > 0) || !std::isfinite(number)) return false;
            (name == LowerOption ? read.search.lower : read.search.upper) = number;
            return true;
        case GridSizeOption:
            // The range is checked on the double before the cast, so a huge value cannot overflow
            // the int. A fraction such as 30.5 differs from its floor, 30, and is refused rather
            // than rounded.
            if (!NumberOf(value, number) || !(number >= MinGridSize && number <= MaxGridSize) ||
                number != std::floor(number))
                return false;
            read.search.grid_size = static_cast<int>(number);
            return true;
        case PerColumnOption:
            if (BooleanOf(value, read.search.per_column)) return true;
            // NaN has to be refused explicitly, because NaN != 0 is true and would switch the
            // option on.
            if (!NumberOf(value, number) || std::isnan(number)) return false;
            read.search.per_column = number != 0;
            return true;
        // Unlike "perColumn", this takes no numbers: 1 or 0 is refused.
        case TraceOption: return BooleanOf(value, read.trace);
        case ThreadsOption:
            if (!NumberOf(value, number) || !(number >= MinThreads && number <= MaxThreads) ||
                number != std::floor(number))
                return false;
            read.threads = static_cast<int>(number);
            return true;
        case MissingOption: return MissingValuesOf(value, read.missing);
        case LevelOption:
            // Both ends are excluded, and NaN fails the comparison too.
            if (!NumberOf(value, number) || !(number > 0 && number < 1)) return false;
            read.band.level = number;
            return true;
        case ReplicatesOption:
            if (!NumberOf(value, number) || !(number >= method::MinReplicates && number <= method::MaxReplicates) ||
                number != std::floor(number))
                return false;
            read.band.replicates = static_cast<int>(number);
            return true;
        case SeedOption:
            if (!NumberOf(value, number) || !(number >= 0 && number <= method::MaxBandSeed) ||
                number != std::floor(number))
                return false;
            // The checks above leave a whole, non-negative number within the limit, so the
            // conversion to an unsigned integer loses nothing.
            read.band.seed = static_cast<std::uint64_t>(number);
            return true;
    }
    // Reached only by a name without a case above; it is refused rather than silently ignored.
    return false;
}

// One name/value pair; `given` collects the names seen.
bool ReadPair(const VARIANT& name_variant, const VARIANT& value_variant, unsigned accepted, unsigned& given,
              MethodOptions& read) {
    const VARIANT* name = Target(name_variant);
    const VARIANT* value = Target(value_variant);
    if (name == nullptr || value == nullptr) return false;
    const OLECHAR* text = nullptr;
    UINT length = 0;
    if (!TextOf(*name, text, length)) return false;
    for (const NameEntry& entry : Names) {
        if (!SameWord(text, length, entry.name)) continue;
        // Refuses a known name that this export does not accept, and one already seen. As the
        // value has not been looked at yet, a repeated name fails even when both of its values are
        // empty.
        if ((accepted & entry.bit) == 0 || (given & entry.bit) != 0) return false;
        given |= entry.bit;
        // An empty value succeeds without touching `read`, so the default stays in force, yet the
        // name still counts as given.
        return NotGiven(*value) || ReadValue(entry.bit, *value, read);
    }
    return false;
}

// Element `index` (0-based: row, column) of the options table into `element`.
bool Fetch(const Table& table, std::int64_t row, std::int64_t col, Element& element) {
    // For a 1-D array the second index is surplus: SafeArrayGetElement reads only as many indices
    // as the array has dimensions.
    LONG index[2] = {static_cast<LONG>(table.row_lower + row), static_cast<LONG>(table.col_lower + col)};
    // The element is reused from pair to pair, so its previous content is released here; text
    // taken from it earlier is no longer valid after this.
    VariantClear(&element.v);
    const HRESULT hr = SafeArrayGetElement(table.array, index, &element.v);
    // Lack of memory is thrown instead of returned, since false would be reported as a mistake in
    // the options. Callers of ReadOptions must therefore be ready for std::bad_alloc.
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
    return SUCCEEDED(hr);
}

}  // namespace

Outcome ReadOptions(const VARIANT& options, unsigned accepted, MethodOptions& read) {
    const VARIANT* target = Target(options);
    if (target == nullptr) return Outcome::Value;
    // With no options given, `read` keeps whatever the caller put in it, so the caller's initial
    // values are the defaults.
    if (NotGiven(*target)) return Outcome::Ok;
    Table table;
    // Names and values of different types can share an array only as VARIANTs, so a single value
    // or an array of another element type is refused.
    if (TableShape(options, table) != Outcome::Ok || table.array == nullptr || table.element != VT_VARIANT)
        return Outcome::Value;
    std::int64_t pairs = 0;
    if (table.dims == 1) {
        // A 1-D array lists names and values alternately: six elements make three pairs, and an
        // odd count would leave a name without a value.
        if (table.rows % 2 != 0) return Outcome::Value;
        pairs = table.rows / 2;
    } else {
        if (table.cols != 2) return Outcome::Value;
        pairs = table.rows;
    }
    // Pairs are read into a copy, so an error in a later pair leaves the caller's options as they
    // were.
    MethodOptions reading = read;
    unsigned given = 0;
    Element name, value;
    for (std::int64_t k = 0; k < pairs; ++k) {
        // For k = 1 the pair is elements 2 and 3 of a 1-D array, or columns 0 and 1 of row 1 in a
        // 2-D one, before the lower bounds are added.
        const bool fetched = table.dims == 1 ? Fetch(table, 2 * k, 0, name) && Fetch(table, 2 * k + 1, 0, value)
                                             : Fetch(table, k, 0, name) && Fetch(table, k, 1, value);
        if (!fetched || !ReadPair(name.v, value.v, accepted, given, reading)) return Outcome::Value;
    }
    const method::SearchOptions& s = reading.search;
    // The two bounds can be compared only after the loop, because pairs may come in any order. A
    // bound that is not positive counts as not set and skips the test; equal bounds, such as 0.5
    // and 0.5, are refused.
    if (s.lower > 0 && s.upper > 0 && !(s.lower < s.upper)) return Outcome::Value;
    read = reading;
    return Outcome::Ok;
}

method::Workers WorkersFor(const MethodOptions& options) {
    // ReadValue stores no thread count below MinThreads, so zero or less here means none was
    // given, and the count is derived from the machine's processors.
    const int threads = options.threads > 0 ? options.threads : method::DefaultThreads(LogicalProcessors());
    return WindowsWorkers(threads);
}

}  // namespace gavrel::automation
