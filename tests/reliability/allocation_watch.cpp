#include "allocation_watch.hpp"

#include <cstring>
#include <limits>

namespace gavrel::reliability {

namespace {

using Malloc = void*(__cdecl*)(std::size_t);

struct WatchState {
    Malloc original = nullptr;
    std::size_t requests = 0;
    std::size_t largest = 0;
    std::size_t refused = std::numeric_limits<std::size_t>::max();
    std::size_t refused_above = std::numeric_limits<std::size_t>::max();
} state;

void* __cdecl WatchedMalloc(std::size_t size) {
    const std::size_t index = state.requests++;
    if (size > state.largest) state.largest = size;
    if (index == state.refused || size > state.refused_above) return nullptr;
    return state.original(size);
}

// The import-table entry through which `module` calls msvcrt.dll's malloc.
void** MallocSlot(HMODULE module) {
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
            if (std::strcmp(reinterpret_cast<const char*>(name->Name), "malloc") == 0)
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

}  // namespace

AllocationWatch::AllocationWatch(HMODULE module) {
    slot_ = MallocSlot(module);
    if (slot_ == nullptr) return;
    original_ = *slot_;
    state = WatchState{};
    state.original = reinterpret_cast<Malloc>(original_);
    Store(slot_, reinterpret_cast<void*>(&WatchedMalloc));
}

AllocationWatch::~AllocationWatch() {
    if (slot_ != nullptr) Store(slot_, original_);
}

std::size_t AllocationWatch::requests() const { return state.requests; }
std::size_t AllocationWatch::largest_request() const { return state.largest; }
void AllocationWatch::RefuseRequest(std::size_t index) { state.refused = index; }
void AllocationWatch::RefuseAbove(std::size_t bytes) { state.refused_above = bytes; }

void AllocationWatch::Reset() {
    state.requests = 0;
    state.largest = 0;
    state.refused = std::numeric_limits<std::size_t>::max();
    state.refused_above = std::numeric_limits<std::size_t>::max();
}

}  // namespace gavrel::reliability
