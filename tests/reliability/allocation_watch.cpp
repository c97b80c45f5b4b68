#include "allocation_watch.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace gavrel::reliability {

namespace {

using Malloc = void*(__cdecl*)(std::size_t);
using Calloc = void*(__cdecl*)(std::size_t, std::size_t);
using Realloc = void*(__cdecl*)(void*, std::size_t);
using Free = void(__cdecl*)(void*);

constexpr std::size_t Never = std::numeric_limits<std::size_t>::max();

struct WatchState {
    Malloc malloc = nullptr;
    Calloc calloc = nullptr;
    Realloc realloc = nullptr;
    Free free = nullptr;
    std::atomic<std::size_t> requests{0};
    std::atomic<std::size_t> largest{0};
    std::atomic<long> blocks{0};
    std::atomic<std::size_t> refused{Never};
    std::atomic<std::size_t> refused_above{Never};
} state;

void* __cdecl WatchedMalloc(std::size_t size) {
    const std::size_t index = state.requests.fetch_add(1);
    std::size_t largest = state.largest.load();
    while (size > largest && !state.largest.compare_exchange_weak(largest, size)) {
    }
    if (index == state.refused.load() || size > state.refused_above.load()) return nullptr;
    void* p = state.malloc(size);
    if (p != nullptr) ++state.blocks;
    return p;
}

void* __cdecl WatchedCalloc(std::size_t count, std::size_t size) {
    void* p = state.calloc(count, size);
    if (p != nullptr) ++state.blocks;
    return p;
}

void* __cdecl WatchedRealloc(void* block, std::size_t size) {
    void* p = state.realloc(block, size);
    if (block == nullptr && p != nullptr) ++state.blocks;
    if (block != nullptr && size == 0) --state.blocks;  // msvcrt frees the block
    return p;
}

void __cdecl WatchedFree(void* block) {
    if (block != nullptr) --state.blocks;
    state.free(block);
}

// The import-table entry through which `module` calls msvcrt.dll's `function`.
void** ImportSlot(HMODULE module, const char* function) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name != 0;
         ++entry) {
        if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), "msvcrt.dll") != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(name->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

void Store(void** slot, void* value) {
    DWORD old = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

constexpr const char* FunctionNames[] = {"malloc", "calloc", "realloc", "free"};

}  // namespace

AllocationWatch::AllocationWatch(HMODULE module) {
    void* const wrappers[Functions] = {reinterpret_cast<void*>(&WatchedMalloc), reinterpret_cast<void*>(&WatchedCalloc),
                                       reinterpret_cast<void*>(&WatchedRealloc), reinterpret_cast<void*>(&WatchedFree)};
    for (int f = 0; f < Functions; ++f) {
        slots_[f] = ImportSlot(module, FunctionNames[f]);
        originals_[f] = slots_[f] != nullptr ? *slots_[f] : nullptr;
    }
    if (slots_[0] == nullptr) return;
    // The runtime's own functions stand in for imports the module does not have.
    state.malloc = reinterpret_cast<Malloc>(originals_[0]);
    state.calloc = originals_[1] != nullptr ? reinterpret_cast<Calloc>(originals_[1]) : &::calloc;
    state.realloc = originals_[2] != nullptr ? reinterpret_cast<Realloc>(originals_[2]) : &::realloc;
    state.free = originals_[3] != nullptr ? reinterpret_cast<Free>(originals_[3]) : &::free;
    Reset();
    for (int f = 0; f < Functions; ++f)
        if (slots_[f] != nullptr) Store(slots_[f], wrappers[f]);
}

AllocationWatch::~AllocationWatch() {
    for (int f = 0; f < Functions; ++f)
        if (slots_[f] != nullptr) Store(slots_[f], originals_[f]);
}

std::size_t AllocationWatch::requests() const { return state.requests.load(); }
std::size_t AllocationWatch::largest_request() const { return state.largest.load(); }
long AllocationWatch::blocks_held() const { return state.blocks.load(); }
void AllocationWatch::RefuseRequest(std::size_t index) { state.refused = index; }
void AllocationWatch::RefuseAbove(std::size_t bytes) { state.refused_above = bytes; }

void AllocationWatch::Reset() {
    state.requests = 0;
    state.largest = 0;
    state.blocks = 0;
    state.refused = Never;
    state.refused_above = Never;
}

}  // namespace gavrel::reliability
