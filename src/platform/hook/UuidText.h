#pragma once

#include <string_view>

// Which hexadecimal letters a UUID text may use. The names of our own
// temporary files carry upper-case UUIDs only, so a lower-case name there is
// somebody else's file.
enum class UuidLetters {
    anyCase,
    upperCase,
};

// The 36-character text form of a UUID: hexadecimal digits in groups of
// 8-4-4-4-12 joined by hyphens, nothing around them (no braces, no spaces).
bool isUuidText(std::string_view text, UuidLetters letters = UuidLetters::anyCase);
