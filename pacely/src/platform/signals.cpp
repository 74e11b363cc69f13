/*
 * Turns signal names into numbers and tells which numbers end a process by default. Both functions
 * work from Linux numbers written out here, not from the platform's own signal macros, so their
 * answers don't depend on the system they run on.
 */
#include "platform/signals.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace pacely {
namespace {

struct SignalName {
    std::string_view name;
    int number;
};

constexpr std::array<SignalName, 37> signal_names{{
    {"HUP", 1},    {"INT", 2},   {"QUIT", 3},  {"ILL", 4},     {"TRAP", 5},    {"ABRT", 6},
    {"IOT", 6},    {"BUS", 7},   {"FPE", 8},   {"KILL", 9},    {"USR1", 10},   {"SEGV", 11},
    {"USR2", 12},  {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15},   {"STKFLT", 16}, {"CHLD", 17},
    {"CLD", 17},   {"CONT", 18}, {"STOP", 19}, {"TSTP", 20},   {"TTIN", 21},   {"TTOU", 22},
    {"URG", 23},   {"XCPU", 24}, {"XFSZ", 25}, {"VTALRM", 26}, {"PROF", 27},   {"WINCH", 28},
    {"IO", 29},    {"POLL", 29}, {"PWR", 30},  {"SYS", 31},    {"UNUSED", 31}, {"RTMIN", 34},
    {"RTMAX", 64},
}};

// Only `a` is raised to upper case, so `b` must already be in capitals, as the table's names are.
bool same_letters(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == y;
           });
}

} // namespace

std::optional<int> signal_number(std::string_view name) noexcept {
    // "SIG" alone stays whole and matches nothing; "sigint" becomes "int" and gives 2.
    if (name.size() > 3 && same_letters(name.substr(0, 3), "SIG"))
        name.remove_prefix(3);
    for (const auto& s : signal_names)
        if (same_letters(name, s.name))
            return s.number;
    return std::nullopt;
}

bool ends_process_by_default(int number) noexcept {
    switch (number) {
    case 17: // CHLD
    case 18: // CONT
    case 19: // STOP
    case 20: // TSTP
    case 21: // TTIN
    case 22: // TTOU
    case 23: // URG
    case 28: // WINCH
    case 32: // the C library's own
    case 33:
        return false;
    default:
        // Real-time numbers such as 35 count although the table has no name for them; 0 and
        // negative numbers don't.
        return number >= 1 && number <= signal_max;
    }
}

} // namespace pacely
