// Every byte that a VARIANT reaches, for showing that a call left the caller's
// arguments exactly as they were.
#ifndef GAVREL_HOST_VARIANT_SNAPSHOT_HPP
#define GAVREL_HOST_VARIANT_SNAPSHOT_HPP

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <string>

namespace gavrel::host {

// The VARIANT's 16 bytes, then what it refers to, depth first: the target of a
// VT_BYREF reference (a VARIANT or array reference followed further), a string's
// length and characters, an array's descriptor (hidden type word, bounds, lock count,
// data pointer) and its data, element by element for arrays of VARIANTs and strings.
// Objects count by their pointer. Arrays of more than 2^20 elements and references
// nested deeper than a few levels are recorded without their contents.
std::string Snapshot(const VARIANT& v);

// The size of what a VT_BYREF reference of base type `type` leads to (a pointer for
// strings and objects); 0 for the types this does not know.
std::size_t ReferredSize(VARTYPE type);

// The same as Snapshot for one array reference.
std::string SnapshotArray(const SAFEARRAY* array);

}  // namespace gavrel::host

#endif  // GAVREL_HOST_VARIANT_SNAPSHOT_HPP
