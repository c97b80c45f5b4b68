// The hostile-value generators; see hostile_values.hpp.
//
// The model of each argument follows the bad-input rules of the module: numeric cell
// types (and their VT_BYREF forms) are numbers, VT_R8 bit for bit; a table is a 1- or
// 2-dimensional array of VARIANTs or doubles, by value or by reference, or behind one
// VT_BYREF | VT_VARIANT reference, or a numeric scalar (1 x 1); every bound must fit in
// a LONG; an object is replaced by its "Value" once, never twice. Integer, currency and
// decimal values are drawn so that their double is known exactly here.
#include "hostile_values.hpp"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "bits.hpp"
#include "exports.hpp"
#include "variant_snapshot.hpp"

namespace gavrel::reliability {

namespace {

// The slot arithmetic below needs the system's real page size. VirtualProtect changes whole pages,
// so a guard page starts right behind a slot's data only when both agree.
constexpr std::size_t PageSize = 4096;
constexpr LONG LongMax = std::numeric_limits<LONG>::max();
constexpr LONG LongMin = std::numeric_limits<LONG>::min();

}  // namespace

// ---- Storage ---------------------------------------------------------------------

GuardedSlots::GuardedSlots(int count) : count_(count) {
    // A slot takes two pages, its data page and the guard page after it: slot i has its data at
    // page 2 * i and its guard at page 2 * i + 1. All slots share one allocation, which is why the
    // destructor needs a single VirtualFree.
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 2 * PageSize * count, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base_ == nullptr) {
        // A count of zero makes Take return null from the first call on, so Scene::Storage goes to
        // the heap instead. The constructor reports the failure in no other way.
        count_ = 0;
        return;
    }
    for (int i = 0; i < count; ++i) {
        // VirtualProtect fails when it has nowhere to store the previous protection, so the
        // variable is needed although its value is never read.
        DWORD old = 0;
        VirtualProtect(base_ + (2 * i + 1) * PageSize, PageSize, PAGE_NOACCESS, &old);
    }
}

GuardedSlots::~GuardedSlots() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
}

// The block is pushed against the end of its data page, so the byte after it is the first of the
// guard page and an access beyond `size` faults. A block of 16 bytes in the first slot starts at
// base_ + 4096 - 16 = base_ + 4080. Null means that the slots are used up or that the block is
// larger than a page; in neither case is a slot consumed.
void* GuardedSlots::Take(std::size_t size) {
    if (used_ >= count_ || size > PageSize) return nullptr;
    char* p = base_ + 2 * PageSize * used_++ + PageSize - size;
    // Callers rely on zeroed storage: HostileReference hands out targets that it leaves unfilled
    // for many tags.
    std::memset(p, 0, size);
    return p;
}

Scene::~Scene() { TearDown(); }

// Storage that lives until TearDown. It prefers a guarded slot and falls back to a zero-filled
// heap block, which has no guard page behind it, so overruns are only caught while slots last and
// for blocks of at most one page.
void* Scene::Storage(std::size_t size) {
    // An array without elements asks for zero bytes; one byte still gives it a data pointer that
    // is not null.
    if (size == 0) size = 1;
    if (void* p = slots_.Take(size)) return p;
    heap_storage_.emplace_back(size + 16, '\0');
    return heap_storage_.back().data();
}

// `static_data` decides how TearDown disposes of the array: with it only the descriptor is
// destroyed, because the elements lie in storage the scene hands out. Null is ignored, so a failed
// creation can be passed on.
void Scene::Own(SAFEARRAY* array, bool static_data) {
    if (array != nullptr) arrays_.push_back({array, static_data});
}

// Takes over what the VARIANT holds, to be released by VariantClear in TearDown. It must not be
// used for a VARIANT whose array or object the scene already owns by itself, or that would be
// released twice.
void Scene::Own(const VARIANT& v) { variants_.push_back(v); }

// Only a lock that succeeded is recorded, so TearDown undoes exactly the locks taken here. An
// array locked twice would be listed, and unlocked, twice.
void Scene::Lock(SAFEARRAY* array) {
    if (array != nullptr && SUCCEEDED(SafeArrayLock(array))) locks_.push_back(array);
}

// Releases everything once and returns how many unlock or destroy calls failed. A caller that
// wants the count must call it itself: the destructor calls it too, but drops the result, and a
// second call returns 0.
int Scene::TearDown() {
    if (torn_down_) return 0;
    torn_down_ = true;
    int failures = 0;
    // Unlocking comes first because SafeArrayDestroy refuses a locked array. An unlock fails here
    // when someone else has already given up the scene's lock.
    for (SAFEARRAY* array : locks_)
        if (FAILED(SafeArrayUnlock(array))) ++failures;
    for (VARIANT& v : variants_) VariantClear(&v);
    // SafeArrayDestroy also clears VARIANT cells, frees strings and releases objects held as
    // elements. It fails while a lock is left, so a lock taken by a reader of the array and never
    // returned shows up in the count.
    for (const OwnedArray& owned : arrays_) {
        if (owned.static_data) {
            // The data are the scene's own storage and hold plain doubles.
            if (FAILED(SafeArrayDestroyDescriptor(owned.array))) ++failures;
        } else if (FAILED(SafeArrayDestroy(owned.array))) {
            ++failures;
        }
    }
    // These strings sit behind VT_BYREF references, which own nothing, so clearing the cells above
    // has not freed them.
    for (BSTR s : strings_) SysFreeString(s);
    // This drops the scene's own reference. The references held by cells and owned VARIANTs were
    // given back by the steps above.
    for (ValueObject* object : objects_) object->Release();
    // The slots go last, since static array data and the targets of references lie in them.
    slots_.Reset();
    return failures;
}

// ---- Doubles and cells -------------------------------------------------------------

namespace {

// Zeroing the whole structure gives VT_EMPTY, whose tag is 0, and also null for every pointer
// member. Several generators set only a tag afterwards and count on that null.
VARIANT EmptyVariant() {
    VARIANT v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// 10^22 is 2^22 * 5^22, and 5^22 is below 2^53, so each product up to there fits a double's
// mantissa without rounding.
double PowerOfTen(int k) {  // exact for k <= 22
    double p = 1.0;
    for (int i = 0; i < k; ++i) p *= 10.0;
    return p;
}

// Everything one generation needs; `copyable` asks for values that VariantCopy can
// copy (they go into an object, which gives copies of them).
struct Generator {
    RandomSource& random;
    Scene& scene;
    bool copyable;
    // Nesting level, 0 for the argument itself. Hostile and HostileReference read it to stop the
    // recursion and to keep objects that have a "Value" at the top level.
    int depth;
    int missing_percent = 0;  // of a table's VARIANT cells: missing values
};

// Moves the value of `v` (of base type `type`) behind a VT_BYREF reference.
VARIANT ByReference(Scene& scene, const VARIANT& v, VARTYPE type) {
    const std::size_t size = host::ReferredSize(type);
    void* target = scene.Storage(size);
    // A DECIMAL overlays the VARIANT from its first byte, tag included, while the other numeric
    // types start at the value union. The copy therefore needs two different source addresses.
    std::memcpy(target, type == VT_DECIMAL ? static_cast<const void*>(&V_DECIMAL(&v)) : &V_UI1(&v), size);
    VARIANT ref = EmptyVariant();
    V_VT(&ref) = VT_BYREF | type;
    V_BYREF(&ref) = target;
    return ref;
}

// Gives integers whose conversion to double is known: small ones, the minimum, values that convert
// without rounding, and arbitrary 64-bit ones, for which the conversion rounds to the nearest
// double.
std::int64_t ExactInt64(RandomSource& random) {
    switch (random.Below(4)) {
        case 0: return static_cast<std::int64_t>(random.Below(2001)) - 1000;
        case 1: return std::numeric_limits<std::int64_t>::min();
        case 2: return static_cast<std::int64_t>(random.Next());  // rounded: the double nearest
        default: {
            // Shifting out 11 bits leaves at most 53, which a double holds exactly, and scaling by
            // up to 2^9 changes only the exponent. The product stays below 2^62, so it cannot
            // overflow. Multiplying instead of shifting keeps negative values well defined.
            const auto mantissa = static_cast<std::int64_t>(random.Next() >> 11);
            const int shift = random.Between(0, 9);
            return (random.Percent(50) ? -mantissa : mantissa) * (std::int64_t(1) << shift);
        }
    }
}

// VT_R8 is listed five times among the 19 entries, so a uniform draw picks it about a quarter of
// the time. The same list tells IsNumericType what counts as a number, so a type added here also
// needs a case in NumberOfType.
constexpr VARTYPE NumericTypes[] = {VT_R8, VT_R8,  VT_R8,  VT_R8,   VT_R8, VT_R4,  VT_I1, VT_UI1,  VT_I2,     VT_UI2,
                                    VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8, VT_CY, VT_DATE, VT_DECIMAL};

bool IsNumericType(VARTYPE t) {
    for (VARTYPE n : NumericTypes)
        if (n == t) return true;
    return false;
}

// A numeric cell of `type` and the double the rules make of it.
VARIANT NumberOfType(Generator& g, VARTYPE type, double& value) {
    RandomSource& random = g.random;
    VARIANT v = EmptyVariant();
    switch (type) {
        case VT_R8: V_R8(&v) = value = AnyDouble(random); break;
        case VT_DATE: V_DATE(&v) = value = AnyDouble(random); break;
        case VT_R4: {
            // Arbitrary 32-bit patterns reach NaNs, infinities and subnormals of the float format.
            // The expected double is taken from the stored float, after the narrowing, not from
            // the double it came from.
            const float f = random.Percent(30) ? std::bit_cast<float>(static_cast<std::uint32_t>(random.Next()))
                                               : static_cast<float>(AnyDouble(random));
            V_R4(&v) = f;
            value = static_cast<double>(f);
            break;
        }
        // CHAR is plain char, whose sign depends on the compiler, so the model converts through
        // signed char. The byte 0xFF has to read as -1, not as 255.
        case VT_I1: value = static_cast<signed char>(V_I1(&v) = static_cast<CHAR>(random.Next())); break;
        case VT_UI1: value = V_UI1(&v) = static_cast<BYTE>(random.Next()); break;
        case VT_I2: value = V_I2(&v) = static_cast<SHORT>(random.Next()); break;
        case VT_UI2: value = V_UI2(&v) = static_cast<USHORT>(random.Next()); break;
        case VT_I4: value = V_I4(&v) = static_cast<LONG>(random.Next()); break;
        case VT_UI4: value = V_UI4(&v) = static_cast<ULONG>(random.Next()); break;
        case VT_INT: value = V_INT(&v) = static_cast<INT>(random.Next()); break;
        case VT_UINT: value = V_UINT(&v) = static_cast<UINT>(random.Next()); break;
        case VT_I8: {
            const std::int64_t i = ExactInt64(random);
            V_I8(&v) = i;
            value = static_cast<double>(i);
            break;
        }
        case VT_UI8: {
            const std::uint64_t u =
                random.Percent(50) ? random.Next() : static_cast<std::uint64_t>(random.Below(100000));
            V_UI8(&v) = u;
            value = static_cast<double>(u);
            break;
        }
        case VT_CY: {
            // |units| <= 2^53: the units are exact doubles and one division rounds them.
            const auto units =
                static_cast<std::int64_t>(random.Next() % ((std::uint64_t(1) << 54) + 1)) - (std::int64_t(1) << 53);
            V_CY(&v).int64 = units;
            value = static_cast<double>(units) / 10000.0;
            break;
        }
        case VT_DECIMAL: {
            DECIMAL d;
            std::memset(&d, 0, sizeof d);
            const bool negative = random.Percent(50);
            d.sign = negative ? DECIMAL_NEG : 0;
            if (random.Percent(20)) {
                // Only the top 32 bits are set, with scale 0, so the value is Hi32 * 2^64. That is
                // exact, because 32 bits fit a double and the factor is a power of two.
                d.Hi32 = static_cast<ULONG>(random.Next());
                value = static_cast<double>(d.Hi32) * 0x1p64;
            } else {
                d.scale = static_cast<BYTE>(random.Between(0, 22));
                // At least 11 bits are shifted out, so Lo64 has at most 53 and converts exactly.
                // With PowerOfTen exact as well, the division is the only rounding step. Lo64 =
                // 12345 with scale 2 gives 123.45.
                d.Lo64 = random.Next() >> (11 + random.Below(40));
                value = static_cast<double>(d.Lo64) / PowerOfTen(d.scale);
            }
            if (negative && value != 0.0) value = -value;  // a zero decimal is +0.0 whatever its sign
            V_DECIMAL(&v) = d;
            break;
        }
        default: break;
    }
    // The tag must be written after the switch: storing a DECIMAL overwrites the whole VARIANT,
    // including the field where the tag lies.
    V_VT(&v) = type;
    return v;
}

// The model is the same whether the number is stored directly or, 15 times in 100, behind a
// VT_BYREF reference.
VARIANT NumericCell(Generator& g, double& value) {
    const VARTYPE type = NumericTypes[g.random.Below(std::size(NumericTypes))];
    const VARIANT v = NumberOfType(g, type, value);
    return g.random.Percent(15) ? ByReference(g.scene, v, type) : v;
}

// The scene takes the reference that Create gives, and TearDown releases it. A holder that will
// release the object on its own needs another one, as in CellObject.
ValueObject* NewObject(Scene& scene, ValueBehaviour behaviour, const VARIANT* value) {
    ValueObject* object = ValueObject::Create(behaviour, value);
    scene.Own(object);
    return object;
}

// An object whose "Value" is a number: in a cell it is not resolved, so not a number.
IDispatch* CellObject(Generator& g) {
    double ignored = 0.0;
    const VARIANT number = NumberOfType(g, VT_R8, ignored);
    ValueObject* object = NewObject(g.scene, ValueBehaviour::Gives, &number);
    // Clearing the cell releases one reference and TearDown another. Without this call the second
    // release would hit an object already gone.
    object->AddRef();  // the reference the cell holds
    return object;
}

constexpr VARTYPE InvalidTags[] = {VT_VOID,   VT_HRESULT,  VT_PTR,  VT_SAFEARRAY, VT_CARRAY, VT_USERDEFINED, VT_LPSTR,
                                   VT_LPWSTR, VT_FILETIME, VT_BLOB, VT_CLSID,     15,        VT_BSTR_BLOB};

// Texts in cells, and whether each is a missing value: blanks (spaces, tabs) around
// "NA" or "#N/A" or nothing at all, exactly those letters; the length counts, so "NA"
// followed by a NUL is text.
struct CellText {
    const wchar_t* text;
    UINT length;
    bool missing;
};
// The length is passed to SysAllocStringLen, so it decides what the string holds. Texts such as
// "2.5" and "7" are neither missing nor numbers: a cell's text is not converted.
constexpr CellText CellTexts[] = {
    {L"2.5", 3, false}, {L"", 0, true},       {L"NA", 2, true},   {L" #N/A\t", 6, true}, {L"  ", 2, true},
    {L"#N/A", 4, true}, {L"\tNA ", 4, true},  {L"na", 2, false},  {L"N/A", 3, false},    {L"#NA", 3, false},
    {L"NA\0", 3, false}, {L"7", 1, false},    {L"N A", 3, false}, {L"\t", 1, true},
};

// A string of one of CellTexts; null (which reads as "") a tenth of the time.
BSTR CellString(RandomSource& random, bool& missing) {
    // A null BSTR is a valid empty string by COM convention, so it counts as missing like the
    // entry with length 0.
    if (random.Percent(10)) {
        missing = true;
        return nullptr;
    }
    const CellText& t = CellTexts[random.Below(std::size(CellTexts))];
    missing = t.missing;
    return SysAllocStringLen(t.text, t.length);
}

// Every one of these codes counts as missing in BadCell, including 0, which as an SCODE means
// success: the tag VT_ERROR decides, not the code.
constexpr SCODE CellErrors[] = {GAVREL_SCODE_NA, GAVREL_SCODE_VALUE, GAVREL_SCODE_DIV0, DISP_E_PARAMNOTFOUND, 0};

// A cell that is not a number; what it holds belongs to the VARIANT. `missing` tells
// whether it is a missing value.
VARIANT BadCell(Generator& g, bool& missing) {
    RandomSource& random = g.random;
    VARIANT v = EmptyVariant();
    missing = false;
    // The 14th kind, an invalid tag, is left out for copyable cells, because VariantCopy rejects
    // such a tag and the copy of the whole table would fail with it.
    switch (random.Below(g.copyable ? 13 : 14)) {
        // A reader that takes the value without looking at the tag would find 1.0 here.
        case 0:  // an empty cell with a number's bits in it
            V_VT(&v) = VT_EMPTY;
            V_R8(&v) = 1.0;
            missing = true;
            break;
        case 1: V_VT(&v) = VT_NULL; break;
        case 2:
            V_VT(&v) = VT_BSTR;
            V_BSTR(&v) = CellString(random, missing);
            break;
        case 3:
            V_VT(&v) = VT_BOOL;
            V_BOOL(&v) = random.Percent(50) ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case 4:
            V_VT(&v) = VT_ERROR;
            V_ERROR(&v) = CellErrors[random.Below(std::size(CellErrors))];
            missing = true;
            break;
        case 5:
            V_VT(&v) = VT_DISPATCH;
            V_DISPATCH(&v) = CellObject(g);
            break;
        case 6:
            // The object is stored as IUnknown but implements IDispatch, so a reader that queries
            // for it could reach a number. The model still says the cell is not one.
            V_VT(&v) = VT_UNKNOWN;
            V_UNKNOWN(&v) = CellObject(g);
            break;
        // A cell holding a one-element array of 1.0 is not a number, although the same array
        // passed as an argument would be a 1 x 1 table. The cell owns it, so it is not registered
        // with the scene and goes when the outer array is destroyed.
        case 7: {
            SAFEARRAYBOUND bound = {1, 1};
            SAFEARRAY* nested = SafeArrayCreate(VT_R8, 1, &bound);
            if (nested != nullptr) {
                LONG index = 1;
                double one = 1.0;
                SafeArrayPutElement(nested, &index, &one);
            }
            V_VT(&v) = VT_ARRAY | VT_R8;
            V_ARRAY(&v) = nested;
            break;
        }
        // The tag promises a number but the pointer is null, so a reader has to test the pointer
        // before it follows it.
        case 8:
            V_VT(&v) = VT_BYREF | NumericTypes[random.Below(std::size(NumericTypes))];
            V_BYREF(&v) = nullptr;
            break;
        // A reference to a VARIANT is followed for an argument but not for a cell, so the number
        // behind it does not count.
        case 9: {
            double ignored = 0.0;
            auto* target = static_cast<VARIANT*>(g.scene.Storage(sizeof(VARIANT)));
            *target = NumberOfType(g, VT_R8, ignored);
            V_VT(&v) = VT_BYREF | VT_VARIANT;
            V_VARIANTREF(&v) = target;
            break;
        }
        case 10: {
            auto* target = static_cast<BSTR*>(g.scene.Storage(sizeof(BSTR)));
            *target = CellString(random, missing);
            // A VT_BYREF cell does not own its target, so clearing it would leave the string
            // allocated; the scene frees it instead. CellString has already set `missing`, so text
            // by reference is judged like text held directly.
            g.scene.Own(*target);
            V_VT(&v) = VT_BYREF | VT_BSTR;
            V_BSTRREF(&v) = target;
            break;
        }
        case 11: {
            DECIMAL d;
            std::memset(&d, 0, sizeof d);
            d.Lo64 = 5;
            // A DECIMAL has a scale of at most 28 and a sign byte of 0 or 0x80. Either branch
            // breaks one of these rules while the digits stay a harmless-looking 5, so only a
            // check of the fields tells it from a number.
            if (random.Percent(50))
                d.scale = static_cast<BYTE>(random.Between(29, 255));
            else
                d.sign = static_cast<BYTE>(random.Between(1, 0x7F));
            V_DECIMAL(&v) = d;
            // Set after the DECIMAL is stored, which overwrites the tag.
            V_VT(&v) = VT_DECIMAL;
            break;
        }
        case 12: {  // an error value by reference; a null reference is no value at all
            V_VT(&v) = VT_BYREF | VT_ERROR;
            // Leaves the pointer null and `missing` false. With a target, any of the codes makes
            // the cell missing.
            if (random.Percent(20)) break;
            auto* target = static_cast<SCODE*>(g.scene.Storage(sizeof(SCODE)));
            *target = CellErrors[random.Below(std::size(CellErrors))];
            V_ERRORREF(&v) = target;
            missing = true;
            break;
        }
        default:
            V_VT(&v) = InvalidTags[random.Below(std::size(InvalidTags))];
            // Random bits stand where such a tag might have a pointer, so code that follows it is
            // likely to fault.
            V_I8(&v) = static_cast<LONGLONG>(random.Next());
            break;
    }
    return v;
}

// A missing value: a blank, an error value, a text that stands for none, or an error
// value by reference.
VARIANT MissingCell(Generator& g) {
    RandomSource& random = g.random;
    VARIANT v = EmptyVariant();
    switch (random.Below(4)) {
        case 0: break;
        case 1:
            V_VT(&v) = VT_ERROR;
            V_ERROR(&v) = CellErrors[random.Below(std::size(CellErrors))];
            break;
        case 2: {
            const CellText* t = &CellTexts[random.Below(std::size(CellTexts))];
            while (!t->missing) t = &CellTexts[random.Below(std::size(CellTexts))];
            V_VT(&v) = VT_BSTR;
            V_BSTR(&v) = SysAllocStringLen(t->text, t->length);
            break;
        }
        default: {
            auto* target = static_cast<SCODE*>(g.scene.Storage(sizeof(SCODE)));
            *target = GAVREL_SCODE_NA;
            V_VT(&v) = VT_BYREF | VT_ERROR;
            V_ERRORREF(&v) = target;
            break;
        }
    }
    return v;
}

// ---- Arrays ------------------------------------------------------------------------

enum class Descriptor {
    Created,  // SafeArrayCreate
    Plain,    // SafeArrayAllocDescriptor without an element type, features and size set by hand
    Static,   // a VT_R8 descriptor over storage of the caller's own (FADF_STATIC)
};

// Describes an array to be built. The arrays hold three dimensions, the most that HostileArray
// draws, and index 0 is the rows. The lower bounds default to 1, which HostileFlags keeps.
struct ArraySpec {
    VARTYPE element = VT_VARIANT;  // what the array holds
    Descriptor descriptor = Descriptor::Created;
    UINT dims = 2;
    ULONG count[3] = {0, 0, 0};
    LONG lower[3] = {1, 1, 1};
    ULONG element_size = 0;  // Plain: the size written into the descriptor (0: the right one)
    int bad_cell_percent = 0;
    int missing_cell_percent = 0;
};

// Works in 64 bits, because the sum can leave LONG's range. An array without elements has its
// upper bound one below the lower: LongMin with count 0 does not fit, while LongMax with count 0
// does.
bool BoundsFit(LONG lower, ULONG count) {
    const std::int64_t upper = static_cast<std::int64_t>(lower) + count - 1;
    return upper >= LongMin && upper <= LongMax;
}

// Half of the draws give 1 and a fifth give 0; the rest explore the limits. Callers must not
// assume that the bound fits: BuildArray asks BoundsFit about the value that comes out, whichever
// case produced it.
LONG AnyLowerBound(RandomSource& random, ULONG count) {
    const std::uint32_t pick = random.Below(20);
    if (pick < 10) return 1;  // what a range's "Value" has
    if (pick < 14) return 0;  // Array(), ReDim a(0 To n)
    if (pick < 16) return random.Between(-3, 5);
    switch (pick) {
        // For count 3 this is LongMax - 2, so the last index is LongMax itself. Count 0 is handled
        // apart because LongMax - 0 + 1 would overflow.
        case 16: return count == 0 ? LongMax : static_cast<LONG>(LongMax - static_cast<LONG>(count) + 1);  // last fit
        case 17: return LongMin;  // with no elements, an upper bound below LONG's range
        // For count 3 this is LongMax - 1, which puts the last index at LongMax + 1, outside a
        // LONG.
        case 18: return static_cast<LONG>(static_cast<std::int64_t>(LongMax) - count + 2);  // one past the last fit
        default: return LongMin + 1;
    }
}

// One array element of `type` filled with something of that type.
void FillElement(Generator& g, VARTYPE type, void* p, ULONG size) {
    // When the descriptor carries a wrong element size, such as the doubled VARIANT of
    // HostileFlags, pointers and VARIANTs are not written at all: the destroying code would not
    // find them where they were put.
    const bool sized = size == (type == VT_VARIANT ? sizeof(VARIANT) : sizeof(void*));
    if ((type == VT_VARIANT || type == VT_BSTR || type == VT_DISPATCH || type == VT_UNKNOWN) && !sized) return;
    switch (type) {
        case VT_VARIANT: {
            double ignored = 0.0;
            bool missing = false;
            const VARIANT cell = g.random.Percent(70) ? NumericCell(g, ignored) : BadCell(g, missing);
            std::memcpy(p, &cell, sizeof cell);
            break;
        }
        case VT_BSTR: *static_cast<BSTR*>(p) = g.random.Percent(70) ? SysAllocString(L"x") : nullptr; break;
        case VT_DISPATCH:
        case VT_UNKNOWN: *static_cast<IDispatch**>(p) = g.random.Percent(70) ? CellObject(g) : nullptr; break;
        default:
            // Any bytes will do for types that own nothing, whatever their width.
            for (ULONG i = 0; i < size; ++i)
                static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(g.random.Next());
            break;
    }
}

// Returns null when any step fails, with nothing left allocated. The array is not owned by anyone
// until BuildArray hands it to the scene.
SAFEARRAY* NewDescriptor(Generator& g, const ArraySpec& spec) {
    SAFEARRAYBOUND bounds[3];
    for (UINT i = 0; i < spec.dims; ++i) bounds[i] = {spec.count[i], spec.lower[i]};
    if (spec.descriptor == Descriptor::Created) return SafeArrayCreate(spec.element, spec.dims, bounds);

    SAFEARRAY* array = nullptr;
    const HRESULT hr = spec.descriptor == Descriptor::Static ? SafeArrayAllocDescriptorEx(VT_R8, spec.dims, &array)
                                                             : SafeArrayAllocDescriptor(spec.dims, &array);
    if (FAILED(hr)) return nullptr;
    // The descriptor keeps its bounds last dimension first.
    for (UINT i = 0; i < spec.dims; ++i) array->rgsabound[spec.dims - 1 - i] = bounds[i];
    if (spec.descriptor == Descriptor::Static) {
        std::uint64_t total = 1;
        for (UINT i = 0; i < spec.dims; ++i) total *= spec.count[i];
        // The flags say that the data may be neither freed nor resized, since they lie in the
        // scene's storage. BuildArray registers the array as static to match.
        array->fFeatures |= FADF_STATIC | FADF_FIXEDSIZE;
        array->pvData = g.scene.Storage(static_cast<std::size_t>(total * sizeof(double)));
        return array;
    }
    // FADF_VARIANT makes SafeArrayDestroy clear each cell; without it strings, objects and nested
    // arrays in the cells would leak. For doubles no element type is recorded, so a reader has
    // only the VARIANT's tag and the element size to go by.
    array->fFeatures = spec.element == VT_VARIANT ? FADF_VARIANT : 0;
    array->cbElements =
        spec.element_size != 0 ? spec.element_size : (spec.element == VT_VARIANT ? sizeof(VARIANT) : sizeof(double));
    if (FAILED(SafeArrayAllocData(array))) {
        // The descriptor has not been registered with the scene yet, so it has to be destroyed
        // here.
        SafeArrayDestroyDescriptor(array);
        return nullptr;
    }
    return array;
}

// A new array of `spec`, owned by the scene. When it holds a table of its own kind
// (VARIANTs or doubles of the right size, 1 or 2 dimensions, every bound within a
// LONG), `model` is that table (rows: dimension 1); otherwise no table. Whether the
// VARIANT around the array says the same is the caller's to judge.
SAFEARRAY* BuildArray(Generator& g, const ArraySpec& spec, TableModel& model) {
    // The model is reset even when creation fails, so a null array comes with the verdict "no
    // table".
    SAFEARRAY* array = NewDescriptor(g, spec);
    model = TableModel{};
    if (array == nullptr) return nullptr;
    g.scene.Own(array, spec.descriptor == Descriptor::Static);

    bool fit = true;
    std::uint64_t total = 1;
    for (UINT i = 0; i < spec.dims; ++i) {
        fit = fit && BoundsFit(spec.lower[i], spec.count[i]);
        total *= spec.count[i];
    }
    const ULONG size = array->cbElements;
    // The element size is taken from the finished descriptor, not from the spec, so a deliberately
    // wrong size rules the table out here.
    const bool as_table = fit && spec.dims <= 2 && (spec.element == VT_VARIANT || spec.element == VT_R8) &&
                          size == (spec.element == VT_VARIANT ? sizeof(VARIANT) : sizeof(double));
    if (!as_table) {
        // Walks the data by address instead of by index, because bounds beyond a LONG leave some
        // elements without an index that could be passed.
        for (std::uint64_t i = 0; i < total; ++i)
            FillElement(g, spec.element, static_cast<char*>(array->pvData) + i * size, size);
        return array;
    }
    model.is_table = true;
    model.rows = spec.count[0];
    model.cols = spec.dims == 2 ? spec.count[1] : 1;
    model.cells.resize(static_cast<std::size_t>(model.rows * model.cols));
    // The model is stored row by row, so row 1, column 2 of a table with 3 columns is cell 5. A
    // SAFEARRAY keeps its first dimension contiguous, so the address comes from
    // SafeArrayPtrOfIndex and not from the cell number. A one-dimensional array is a single column
    // and the second index is ignored.
    for (std::int64_t r = 0; r < model.rows; ++r)
        for (std::int64_t c = 0; c < model.cols; ++c) {
            LONG index[2] = {static_cast<LONG>(spec.lower[0] + r), static_cast<LONG>(spec.lower[1] + c)};
            void* p = nullptr;
            if (FAILED(SafeArrayPtrOfIndex(array, index, &p))) continue;
            Cell& cell = model.cells[static_cast<std::size_t>(r * model.cols + c)];
            if (spec.element == VT_R8) {
                cell = {true, AnyDouble(g.random)};
                // Copies the bits, so the payload and the signalling bit of a NaN reach the array
                // as they stand in the model.
                std::memcpy(p, &cell.value, sizeof cell.value);
                continue;
            }
            VARIANT v = EmptyVariant();
            // The missing share is drawn first, and the bad share applies only to what is left:
            // with 10 and 20 percent, about 18 percent of the cells come from BadCell. A share of
            // 0 draws no random number, so it leaves the sequence unchanged.
            if (spec.missing_cell_percent > 0 && g.random.Percent(spec.missing_cell_percent)) {
                v = MissingCell(g);
                cell = {false, 0.0, true};
            } else if (g.random.Percent(spec.bad_cell_percent)) {
                bool missing = false;
                v = BadCell(g, missing);
                cell = {false, 0.0, missing};
            } else {
                double value = 0.0;
                v = NumericCell(g, value);
                cell = {true, value};
            }
            // A plain copy moves ownership into the array: `v` is not cleared afterwards, and the
            // cell's content is freed with the array.
            std::memcpy(p, &v, sizeof v);
        }
    return array;
}

// A VARIANT around `array`: VT_ARRAY | tag, directly or (by_reference) through a
// reference to the array pointer.
VARIANT ArrayVariant(Scene& scene, VARTYPE tag, SAFEARRAY* array, bool by_reference) {
    VARIANT v = EmptyVariant();
    if (by_reference) {
        auto* target = static_cast<SAFEARRAY**>(scene.Storage(sizeof(SAFEARRAY*)));
        *target = array;
        V_VT(&v) = VT_BYREF | VT_ARRAY | tag;
        V_ARRAYREF(&v) = target;
    } else {
        V_VT(&v) = VT_ARRAY | tag;
        V_ARRAY(&v) = array;
    }
    return v;
}

// VT_BYREF | VT_VARIANT pointing to a copy of `inner`'s 16 bytes (what it refers to
// stays owned where it was).
VARIANT VariantReference(Scene& scene, const VARIANT& inner) {
    auto* target = static_cast<VARIANT*>(scene.Storage(sizeof(VARIANT)));
    std::memcpy(target, &inner, sizeof inner);
    VARIANT v = EmptyVariant();
    V_VT(&v) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&v) = target;
    return v;
}

void Describe(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends formatted text, cut off at 159 characters per call. Descriptions of nested arguments can
// be longer, so callers add those with += instead.
void Describe(std::string& out, const char* format, ...) {
    char text[160];
    va_list list;
    va_start(list, format);
    std::vsnprintf(text, sizeof text, format, list);
    va_end(list);
    out += text;
}

// Writes each dimension as count@lower bound. A plain 3 x 2 array of VARIANTs with lower bounds 1
// and 0 reads "plain Variant[3@1,2@0]".
std::string DescribeSpec(const ArraySpec& spec) {
    std::string out;
    Describe(out, "%s%s[",
             spec.descriptor == Descriptor::Created ? ""
             : spec.descriptor == Descriptor::Plain ? "plain "
                                                    : "static ",
             spec.element == VT_VARIANT ? "Variant"
             : spec.element == VT_R8    ? "Double"
                                        : "vt");
    if (spec.element != VT_VARIANT && spec.element != VT_R8) Describe(out, "%u ", spec.element);
    for (UINT i = 0; i < spec.dims; ++i)
        Describe(out, "%s%lu@%ld", i ? "," : "", static_cast<unsigned long>(spec.count[i]),
                 static_cast<long>(spec.lower[i]));
    out += "]";
    return out;
}

// ---- Table arguments ---------------------------------------------------------------

// The rows x cols table in one of the array forms, or as a scalar when 1 x 1.
Argument TableForm(Generator& g, std::int64_t rows, std::int64_t cols) {
    RandomSource& random = g.random;
    Argument a;
    if (rows == 1 && cols == 1 && random.Percent(15)) {
        double value = 0.0;
        a.v = NumericCell(g, value);
        a.model = {true, 1, 1, {{true, value}}};
        Describe(a.description, "scalar vt %u", V_VT(&a.v));
        return a;
    }
    ArraySpec spec;
    spec.element = random.Percent(65) ? VT_VARIANT : VT_R8;
    const int form = random.Below(10);
    spec.descriptor = form == 0                            ? Descriptor::Plain
                      : form == 1 && spec.element == VT_R8 ? Descriptor::Static
                                                           : Descriptor::Created;
    // Only a single column can become one-dimensional, because BuildArray and its model read such
    // an array as rows x 1.
    spec.dims = cols == 1 && random.Percent(30) ? 1 : 2;
    spec.count[0] = static_cast<ULONG>(rows);
    spec.count[1] = static_cast<ULONG>(cols);
    for (UINT i = 0; i < spec.dims; ++i) spec.lower[i] = AnyLowerBound(random, spec.count[i]);
    // Three quarters of the tables have no bad cells, so that many are numeric throughout; the
    // others have about one bad cell in five.
    spec.bad_cell_percent = random.Percent(75) ? 0 : 20;
    spec.missing_cell_percent = g.missing_percent;
    SAFEARRAY* array = BuildArray(g, spec, a.model);
    a.description = DescribeSpec(spec);
    if (array != nullptr && random.Percent(10)) {
        // The lock stays until TearDown. Reading a locked array is allowed, so the model does not
        // change.
        g.scene.Lock(array);
        a.description += " locked";
    }
    const bool by_reference = random.Percent(25);
    a.v = ArrayVariant(g.scene, spec.element, array, by_reference);
    if (by_reference) a.description += " byref";
    // This can wrap an array that is already by reference. That is still a single VT_VARIANT
    // level, so the model holds.
    if (random.Percent(15)) {
        a.v = VariantReference(g.scene, a.v);
        a.description = "ref to " + a.description;
    }
    return a;
}

// Every VARIANT type tag there is, valid or not.
constexpr VARTYPE AllTags[] = {VT_EMPTY,
                               VT_NULL,
                               VT_I2,
                               VT_I4,
                               VT_R4,
                               VT_R8,
                               VT_CY,
                               VT_DATE,
                               VT_BSTR,
                               VT_DISPATCH,
                               VT_ERROR,
                               VT_BOOL,
                               VT_VARIANT,
                               VT_UNKNOWN,
                               VT_DECIMAL,
                               15,
                               VT_I1,
                               VT_UI1,
                               VT_UI2,
                               VT_UI4,
                               VT_I8,
                               VT_UI8,
                               VT_INT,
                               VT_UINT,
                               VT_VOID,
                               VT_HRESULT,
                               VT_PTR,
                               VT_SAFEARRAY,
                               VT_CARRAY,
                               VT_USERDEFINED,
                               VT_LPSTR,
                               VT_LPWSTR,
                               VT_RECORD,
                               VT_INT_PTR,
                               VT_UINT_PTR,
                               VT_FILETIME,
                               VT_BLOB,
                               VT_STREAM,
                               VT_STORAGE,
                               VT_STREAMED_OBJECT,
                               VT_STORED_OBJECT,
                               VT_BLOB_OBJECT,
                               VT_CF,
                               VT_CLSID,
                               VT_VERSIONED_STREAM,
                               VT_BSTR_BLOB};

constexpr VARTYPE CreatableElements[] = {VT_I1,   VT_UI1,      VT_I2,    VT_UI2,  VT_I4,      VT_UI4,     VT_INT,
                                         VT_UINT, VT_I8,       VT_UI8,   VT_R4,   VT_R8,      VT_CY,      VT_DATE,
                                         VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN, VT_DECIMAL};

Argument ObjectArgument(Generator& g, ValueBehaviour behaviour, const VARIANT* value, const TableModel& model,
                        std::string description) {
    Argument a;
    // The VARIANT uses the scene's reference without adding one, so it must not be cleared by
    // whoever receives the argument.
    ValueObject* object = NewObject(g.scene, behaviour, value);
    a.v = EmptyVariant();
    V_VT(&a.v) = VT_DISPATCH;
    V_DISPATCH(&a.v) = object;
    a.resolution = Resolution::Object;
    a.object = object;
    // A value VariantCopy could not copy leaves the object empty.
    a.model = value != nullptr && V_VT(&object->value()) == VT_EMPTY && V_VT(value) != VT_EMPTY ? TableModel{} : model;
    a.description = std::move(description);
    return a;
}

Argument Hostile(Generator& g);

// Something that is not the table asked for, or is a table by accident.
Argument HostileScalar(Generator& g) {
    RandomSource& random = g.random;
    const VARTYPE tag = AllTags[random.Below(std::size(AllTags))];
    Argument a;
    Describe(a.description, "tag %u", tag);
    if (IsNumericType(tag)) {
        double value = 0.0;
        a.v = NumberOfType(g, tag, value);
        a.model = {true, 1, 1, {{true, value}}};
        return a;
    }
    a.v = EmptyVariant();
    V_VT(&a.v) = tag;
    switch (tag) {
        case VT_BSTR: V_BSTR(&a.v) = random.Percent(80) ? SysAllocString(L"3") : nullptr; break;
        case VT_UNKNOWN: V_UNKNOWN(&a.v) = random.Percent(80) ? CellObject(g) : nullptr; break;
        case VT_DISPATCH:
            V_DISPATCH(&a.v) = nullptr;
            // A null object is reported apart from a plain "no table", so that a test can tell
            // that there was nothing to resolve.
            a.resolution = Resolution::NullObject;
            break;
        case VT_RECORD: break;  // no record, no type information
        case VT_EMPTY:
        case VT_NULL: break;
        // Random bits fill the value, for some tags where a pointer would be. Such a VARIANT is
        // not registered with the scene, since clearing it could follow that pointer.
        default: V_I8(&a.v) = static_cast<LONGLONG>(random.Next()); break;
    }
    // Only these two tags own something. For VT_UNKNOWN this gives back the extra reference that
    // CellObject added.
    if (tag == VT_BSTR || tag == VT_UNKNOWN) g.scene.Own(a.v);
    return a;
}

Argument HostileReference(Generator& g) {
    RandomSource& random = g.random;
    const VARTYPE tag = AllTags[random.Below(std::size(AllTags))];
    Argument a;
    Describe(a.description, "byref tag %u", tag);
    // Null references come before the numeric case, so they also occur with numeric tags, and the
    // model stays "no table".
    if (random.Percent(15)) {
        a.v = EmptyVariant();
        V_VT(&a.v) = VT_BYREF | tag;
        a.description += " null";
        return a;
    }
    if (IsNumericType(tag)) {
        double value = 0.0;
        a.v = ByReference(g.scene, NumberOfType(g, tag, value), tag);
        a.model = {true, 1, 1, {{true, value}}};
        return a;
    }
    // The depth limit ends the recursion through Hostile. At depth 2 the code falls through to the
    // zeroed storage below, which gives a reference to an empty VARIANT.
    if (tag == VT_VARIANT && g.depth < 2) {
        Generator inner{g.random, g.scene, g.copyable, g.depth + 1};
        Argument target = Hostile(inner);
        a.v = VariantReference(g.scene, target.v);
        // One reference level is followed; an object behind it is not resolved.
        const bool followed = (V_VT(&target.v) != (VT_BYREF | VT_VARIANT)) && target.resolution == Resolution::None;
        a.model = followed ? target.model : TableModel{};
        a.description += " to " + target.description;
        return a;
    }
    void* target = g.scene.Storage(sizeof(VARIANT));  // room for whatever the tag names
    if (tag == VT_BSTR) {
        *static_cast<BSTR*>(target) = SysAllocString(L"4");
        g.scene.Own(*static_cast<BSTR*>(target));
    } else if (tag == VT_DISPATCH || tag == VT_UNKNOWN) {
        ValueObject* object = NewObject(g.scene, ValueBehaviour::Gives, nullptr);
        *static_cast<IDispatch**>(target) = object;  // the scene's reference; a reference holds none
    }
    a.v = EmptyVariant();
    V_VT(&a.v) = VT_BYREF | tag;
    V_BYREF(&a.v) = target;
    return a;
}

// `tag` is what the VARIANT claims and spec.element what the array is created with. They agree in
// at least three quarters of the draws; the rest are arrays under a false label.
Argument HostileArray(Generator& g) {
    RandomSource& random = g.random;
    Argument a;
    ArraySpec spec;
    const VARTYPE tag = random.Percent(60) ? CreatableElements[random.Below(std::size(CreatableElements))]
                                           : AllTags[random.Below(std::size(AllTags))];
    spec.element = random.Percent(75) ? tag : CreatableElements[random.Below(std::size(CreatableElements))];
    // A draw of 0 stands for a null array pointer. It is turned into 1 below only so that the rest
    // of the code has a usable dimension count.
    spec.dims = random.Below(4);
    if (g.copyable && spec.element == VT_VARIANT) spec.element = VT_R8;  // no uncopyable cells
    const bool null_array = spec.dims == 0;
    if (null_array) spec.dims = 1;
    for (UINT i = 0; i < spec.dims; ++i) {
        spec.count[i] = random.Below(5);
        spec.lower[i] = AnyLowerBound(random, spec.count[i]);
    }
    spec.bad_cell_percent = random.Percent(60) ? 0 : 25;
    SAFEARRAY* array = null_array ? nullptr : BuildArray(g, spec, a.model);
    // BuildArray judges the array alone, so the label is checked here. Doubles tagged VT_DATE have
    // the right size but are still no table.
    a.model.is_table = a.model.is_table && spec.element == tag;
    const bool by_reference = random.Percent(25);
    a.v = ArrayVariant(g.scene, tag, array, by_reference);
    a.description = null_array ? "no array" : DescribeSpec(spec);
    Describe(a.description, " as vt %u%s", tag, by_reference ? " byref" : "");
    return a;
}

// Well-formed arrays under tags with stray flags, or plain descriptors with a wrong
// element size.
Argument HostileFlags(Generator& g) {
    RandomSource& random = g.random;
    Argument a;
    ArraySpec spec;
    spec.element = random.Percent(50) ? VT_VARIANT : VT_R8;
    spec.count[0] = random.Below(4);
    spec.count[1] = random.Below(4);
    VARTYPE tag = spec.element;
    if (random.Percent(50)) {
        // With VT_VECTOR an array of doubles is tagged 0x2000 | 0x1000 | 5 = 0x3005. Masking the
        // tag down to its base type would hide the stray flag.
        tag |= random.Percent(50) ? VT_VECTOR : VT_RESERVED;
    } else {
        spec.descriptor = Descriptor::Plain;
        // Larger than a VARIANT, or smaller than a double: never what the tag says.
        spec.element_size = spec.element == VT_VARIANT ? 2 * sizeof(VARIANT) : 4;
    }
    SAFEARRAY* array = BuildArray(g, spec, a.model);
    // In the stray-flag case BuildArray has modelled a proper table, but the tag makes the
    // argument invalid, so the verdict is withdrawn.
    a.model.is_table = false;
    a.v = ArrayVariant(g.scene, tag, array, false);
    a.description = DescribeSpec(spec);
    Describe(a.description, " as tag 0x%x", V_VT(&a.v));
    return a;
}

// Despite the name, the last branch can give a table: a number or a well-labelled array may come
// out of the hostile generators, and then its model is passed on. The other branches pass an empty
// model.
Argument ObjectWithoutTable(Generator& g) {
    RandomSource& random = g.random;
    switch (random.Below(8)) {
        case 0: return ObjectArgument(g, ValueBehaviour::UnknownName, nullptr, {}, "object without Value");
        case 1: return ObjectArgument(g, ValueBehaviour::Raises, nullptr, {}, "object raising an exception");
        case 2: return ObjectArgument(g, ValueBehaviour::Fails, nullptr, {}, "object failing");
        case 3: return ObjectArgument(g, ValueBehaviour::GivesItself, nullptr, {}, "object giving itself");
        case 4: {
            const VARIANT empty = EmptyVariant();
            return ObjectArgument(g, ValueBehaviour::Gives, &empty, {}, "object giving Empty");
        }
        case 5: {
            // Its value is another object that holds a table: resolution happens once.
            Generator inner{g.random, g.scene, true, g.depth + 1};
            Argument table = TableForm(inner, random.Between(1, 3), 1);
            ValueObject* holder = NewObject(g.scene, ValueBehaviour::Gives, &table.v);
            VARIANT value = EmptyVariant();
            V_VT(&value) = VT_DISPATCH;
            V_DISPATCH(&value) = holder;
            return ObjectArgument(g, ValueBehaviour::Gives, &value, {}, "object giving an object");
        }
        default: {
            // The inner generator is copyable because the object takes a copy of the value. Its
            // depth of 1 or more keeps Hostile from putting another object with a "Value" inside.
            Generator inner{g.random, g.scene, true, g.depth + 1};
            const int kind = random.Below(3);
            Argument value = kind == 0   ? HostileScalar(inner)
                             : kind == 1 ? HostileArray(inner)
                                         : HostileReference(inner);
            // A value that is itself an object is not resolved again, so whatever model it carries
            // is dropped.
            if (value.resolution != Resolution::None) value.model = {};  // a null object as a value
            return ObjectArgument(g, ValueBehaviour::Gives, &value.v, value.model,
                                  "object giving " + value.description);
        }
    }
}

// Picks one of seven kinds with equal weight, arrays counting twice. Below the top level the
// object kind is replaced by a scalar, which together with the limit in HostileReference bounds
// the nesting.
Argument Hostile(Generator& g) {
    switch (g.random.Below(7)) {
        case 0: return HostileScalar(g);
        case 1: return HostileReference(g);
        case 2:
        case 3: return HostileArray(g);
        case 4: return HostileFlags(g);
        case 5: {
            Argument a;
            a.v = EmptyVariant();
            V_VT(&a.v) = VT_DISPATCH;
            a.resolution = Resolution::NullObject;
            a.description = "null object";
            return a;
        }
        default:
            if (g.depth > 0) return HostileScalar(g);
            return ObjectWithoutTable(g);
    }
}

}  // namespace

// Four draws in ten are special patterns and one is 64 arbitrary bits; the rest are ordinary
// numbers, so that calculations with them are not swamped by NaNs and infinities.
double AnyDouble(RandomSource& random) {
    static const std::uint64_t special[] = {
        0x0000000000000000u,  // +0
        0x8000000000000000u,  // -0
        0x0000000000000001u,  // smallest subnormal
        0x800FFFFFFFFFFFFFu,  // largest negative subnormal
        0x0010000000000000u,  // smallest normal
        0x7FEFFFFFFFFFFFFFu,  // largest finite
        0xFFEFFFFFFFFFFFFFu,  // most negative finite
        0x7FF0000000000000u,  // +infinity
        0xFFF0000000000000u,  // -infinity
        0x7FF8000000000000u,  // quiet NaN
        0xFFF8000000000000u,  // the x86 default NaN
        0x7FF0000000000001u,  // signalling NaN
        0xFFF4000000000000u,  // negative signalling NaN
        0x7FF8DEADBEEF0001u,  // quiet NaN with a payload
        0x3FF0000000000000u,  // 1
        0xBFE0000000000000u,  // -0.5
        0x7E37E43C8800759Cu,  // 1e300
        0x01A56E1FC2F8F359u,  // 1e-300
    };
    const std::uint32_t pick = random.Below(10);
    if (pick < 4) return FromBits(special[random.Below(std::size(special))]);
    if (pick < 5) return FromBits(random.Next());
    if (pick < 7) return static_cast<double>(random.Between(-20, 20));
    // Multiples of 1/8192 between about -12.2 and 12.2. The divisor is a power of two, so they are
    // exact: a draw of 108192 gives 8192 / 8192 = 1.
    return static_cast<double>(static_cast<std::int64_t>(random.Below(200001)) - 100000) / 8192.0;
}

namespace {
void (*reentry_hook)() = nullptr;
}  // namespace

// TableArgument reads the hook when it builds a reentering object, so it has to be set before the
// arguments are generated.
void SetReentryHook(void (*hook)()) { reentry_hook = hook; }

// The entry point: either a hostile argument, or a table passed directly or as the "Value" of an
// object. `rows` and `cols` are ignored for hostile ones, and `missing_percent` affects only the
// tables built here through TableForm. The scene must outlive every use of the result, since it
// owns all that the VARIANT refers to.
Argument TableArgument(RandomSource& random, Scene& scene, std::int64_t rows, std::int64_t cols, int hostile_percent,
                       int missing_percent) {
    Generator g{random, scene, false, 0, missing_percent};
    if (random.Percent(hostile_percent)) return Hostile(g);
    if (random.Percent(20)) {
        // `copyable` is set because the object keeps a copy of the table, so cells with invalid
        // tags are avoided.
        Generator inner{random, scene, true, 1, missing_percent};
        Argument value = TableForm(inner, rows, cols);
        const bool reenters = random.Percent(10);
        Argument a = ObjectArgument(g, ValueBehaviour::Gives, &value.v, value.model,
                                    (reenters ? "reentering object giving " : "object giving ") + value.description);
        // Lets the hook run in the middle of the resolution, while the code under test is waiting
        // for the object's "Value".
        if (reenters) a.object->RunBeforeGiving(reentry_hook);
        return a;
    }
    return TableForm(g, rows, cols);
}

}  // namespace gavrel::reliability
