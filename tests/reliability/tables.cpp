#include "tables.hpp"

#include <psapi.h>

#include <cmath>

#include "bits.hpp"
#include "exports.hpp"

namespace gavrel::reliability {

namespace {

// A #N/A cell among the bits: a NaN's pattern that no result value has (results hold
// one canonical NaN).
constexpr std::uint64_t NotAvailableCell = 0x7FF4E2F4E2F4E2F4u;

}  // namespace

std::vector<std::uint64_t> ResultBits(const VARIANT& result) {
    const Result read = ReadResult(result);
    if (read.is_error) return {0xE77E77E7u, static_cast<std::uint32_t>(read.error)};
    if (!read.problem.empty()) return {0xBAD0BAD0u};
    std::vector<std::uint64_t> bits = {static_cast<std::uint64_t>(read.values.rows),
                                       static_cast<std::uint64_t>(read.values.cols)};
    for (std::size_t i = 0; i < read.values.values.size(); ++i)
        bits.push_back(!read.not_available.empty() && read.not_available[i] ? NotAvailableCell
                                                                            : Bits(read.values.values[i]));
    return bits;
}

HeldTable::HeldTable(const Matrix& values, VARTYPE element, bool as_object, bool nan_missing) {
    table = NewArray(values, {.element = element});
    argument = ArrayVariant(table);
    if (nan_missing && element == VT_VARIANT) {
        int turn = 0;
        for (std::int32_t r = 0; r < values.rows; ++r)
            for (std::int32_t c = 0; c < values.cols; ++c) {
                if (!std::isnan(values.at(r, c))) continue;
                VARIANT cell;
                VariantInit(&cell);
                switch (turn++ % 4) {
                    case 0: host::PutCell(argument, r + 1, c + 1, cell); break;
                    case 1: host::PutText(argument, r + 1, c + 1, L"NA"); break;
                    case 2:
                        V_VT(&cell) = VT_ERROR;
                        V_ERROR(&cell) = GAVREL_SCODE_NA;
                        host::PutCell(argument, r + 1, c + 1, cell);
                        break;
                    default: host::PutText(argument, r + 1, c + 1, L" "); break;
                }
            }
    }
    if (as_object) {
        object = ValueObject::Create(ValueBehaviour::Gives, &argument);
        V_VT(&argument) = VT_DISPATCH;
        V_DISPATCH(&argument) = object;
    }
}

HeldTable::~HeldTable() {
    if (object != nullptr) object->Release();
    SafeArrayDestroy(table);
}

void HeldTable::HandOver() const {
    if (object != nullptr) object->AddRef();
}

long HeldTable::Faults() const {
    if (object == nullptr) return 0;
    return object->foreign_thread_calls() + object->misuses() + (object->references() != 1 ? 1 : 0);
}

std::uint64_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    // Wine fills only the commit charge (PagefileUsage: its resident anonymous
    // memory), which Windows also gives as the private bytes.
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

}  // namespace gavrel::reliability
