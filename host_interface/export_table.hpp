// The export table as data, for the programs around the driver (test hosts, the demo, the
// virtual panel) that name, count or look up entry points. Built from exports.inc, the one list.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

struct ExportEntry {
    const char* Name;
    uint32_t Ordinal;
    uint32_t Slots;  // 32-bit argument slots the entry point removes
};

inline constexpr std::array ExportTable = {
#define C350_EXPORT(name, ordinal, slots) ExportEntry{#name, ordinal, slots},
#include "host_interface/exports.inc"
#undef C350_EXPORT
};

// 0 for a name the driver does not export.
constexpr uint32_t OrdinalOf(std::string_view name) {
    for (const ExportEntry& entry : ExportTable) {
        if (name == entry.Name) return entry.Ordinal;
    }
    return 0;
}

// The entry's name; null for an ordinal the driver does not export.
constexpr const char* ExportName(uint32_t ordinal) {
    for (const ExportEntry& entry : ExportTable) {
        if (entry.Ordinal == ordinal) return entry.Name;
    }
    return nullptr;
}
