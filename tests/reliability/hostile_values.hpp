// Well-formed VARIANTs with wrong content, for the hostile-input harness, each with
// what the bad-input rules make of it.
//
// A generator builds one argument at a time inside a Scene, which owns everything
// made for one call (arrays, strings, objects, the storage that VT_BYREF references
// point to) and frees it after the call. Alongside each VARIANT it records the table
// the rules read from it: a table of rows x cols cells, each a number or not, or no
// table at all (the argument gives #VALUE! however it is read).
#ifndef GAVREL_TESTS_RELIABILITY_HOSTILE_VALUES_HPP
#define GAVREL_TESTS_RELIABILITY_HOSTILE_VALUES_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

#include "random_source.hpp"
#include "tables.hpp"

namespace gavrel::reliability {

// One cell as the rules read it: a number, or a cell that gives #VALUE! when read.
// `missing` marks a cell that is not a number but a missing value (a blank, an error
// value, the texts "", "NA" and "#N/A" with blanks around them): a row left out when
// the methods module is told to omit such rows, #VALUE! otherwise.
struct Cell {
    bool number = false;
    double value = 0.0;
    bool missing = false;
};

// The table an argument holds once resolved, or none.
struct TableModel {
    bool is_table = false;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<Cell> cells;  // rows x cols, row-major

    const Cell& at(std::int64_t r, std::int64_t c) const { return cells[static_cast<std::size_t>(r * cols + c)]; }
};

// How CheckAndRetVariant treats an argument.
enum class Resolution {
    None,        // any tag but VT_DISPATCH: returned unchanged
    NullObject,  // VT_DISPATCH with a null pointer
    Object,      // VT_DISPATCH: resolved through `object`
};

struct Argument {
    VARIANT v;
    TableModel model;
    Resolution resolution = Resolution::None;
    ValueObject* object = nullptr;
    std::string description;
};

// Pages for the targets of VT_BYREF references and for the data of hand-made arrays:
// each target ends where an inaccessible page begins, so a read past it faults.
class GuardedSlots {
public:
    explicit GuardedSlots(int count);
    ~GuardedSlots();
    GuardedSlots(const GuardedSlots&) = delete;
    GuardedSlots& operator=(const GuardedSlots&) = delete;

    // Room for `size` bytes (at most a page), zeroed; null when every slot is taken.
    void* Take(std::size_t size);
    void Reset() { used_ = 0; }

private:
    char* base_ = nullptr;
    int count_ = 0;
    int used_ = 0;
};

class Scene {
public:
    explicit Scene(GuardedSlots& slots) : slots_(slots) {}
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Storage for a VT_BYREF target or array data, valid until the scene ends.
    void* Storage(std::size_t size);
    // Takes ownership: destroyed (or, for hand-made static arrays, their descriptor
    // freed) when the scene ends.
    void Own(SAFEARRAY* array, bool static_data = false);
    void Own(BSTR s) { strings_.push_back(s); }
    // A VARIANT whose contents the scene clears (VariantClear) when it ends.
    void Own(const VARIANT& v);
    void Own(ValueObject* object) { objects_.push_back(object); }
    // Locks `array` once more; unlocked when the scene ends.
    void Lock(SAFEARRAY* array);

    const std::vector<ValueObject*>& objects() const { return objects_; }

    // Frees everything; the number of arrays the platform refused to destroy (a call
    // that left one locked) and of objects that were not destroyed.
    int TearDown();

private:
    struct OwnedArray {
        SAFEARRAY* array;
        bool static_data;
    };
    GuardedSlots& slots_;
    std::vector<OwnedArray> arrays_;
    std::vector<SAFEARRAY*> locks_;
    std::vector<BSTR> strings_;
    std::vector<VARIANT> variants_;
    std::vector<ValueObject*> objects_;
    std::vector<std::vector<char>> heap_storage_;
    bool torn_down_ = false;
};

// A table argument meant to be rows x cols (the counts the call will use, give or
// take), in any of the forms a host may pass one, or, `hostile_percent` of the time,
// something else entirely. `missing_percent` of the cells of a table of VARIANTs are
// missing values (Cell::missing), beside the cells that are not numbers.
Argument TableArgument(RandomSource& random, Scene& scene, std::int64_t rows, std::int64_t cols, int hostile_percent,
                       int missing_percent = 0);

// A hook that a tenth of the objects made by TableArgument run inside their property
// get before they answer (see ValueObject::RunBeforeGiving); null for none.
void SetReentryHook(void (*hook)());

// A double for a bandwidth or a NormDist argument: ordinary values and every kind of
// special one (signed zeros, subnormals, infinities, NaNs with payloads).
double AnyDouble(RandomSource& random);

}  // namespace gavrel::reliability

#endif  // GAVREL_TESTS_RELIABILITY_HOSTILE_VALUES_HPP
