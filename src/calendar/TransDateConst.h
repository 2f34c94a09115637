#pragma once
#include <QtGlobal>
#include <span>

// Observances the date component names. Keys of the day tables are month * 256 + day.
struct FeastOfLunarStr {
    quint16 key;
    const char16_t *name;
};

struct FeastStr {
    quint16 key;
    const char16_t *name;
};

// The n-th given weekday (ISO, Monday 1) of a month.
struct FeastDynamicStr {
    quint16 month;
    quint16 occurrence;
    quint16 weekday;
    const char16_t *name;
};

// The given weekday (ISO) of a month's last seven days.
struct FeastLastWeekStr {
    quint16 month;
    quint16 weekday;
    const char16_t *name;
};

namespace TransDateConst {
std::span<const FeastOfLunarStr> lunarFeasts();
std::span<const FeastStr> feasts();
std::span<const FeastDynamicStr> dynamicFeasts();
std::span<const FeastLastWeekStr> lastWeekFeasts();
} // namespace TransDateConst
