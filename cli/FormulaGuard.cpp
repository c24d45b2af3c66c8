/*
 * Marks text a spreadsheet would run as a formula and takes the mark off again: "=1" becomes
 * "'=1", "'=1" becomes "''=1", and "'abc" stays as it is.
 */
#include "cli/FormulaGuard.h"

namespace zelvar::cli {

namespace {

bool StartsFormula(char16_t c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// The number of leading "'" when a formula character follows them, else npos.
std::size_t QuotesBeforeFormula(std::u16string_view value) {
    const std::size_t quotes = value.find_first_not_of(u'\'');
    return quotes != std::u16string_view::npos && StartsFormula(value[quotes])
               ? quotes
               : std::u16string_view::npos;
}

}  // namespace

std::u16string GuardFormula(std::u16string_view value) {
    if (QuotesBeforeFormula(value) == std::u16string_view::npos) {
        return std::u16string(value);
    }
    return u"'" + std::u16string(value);
}

std::u16string UnguardFormula(std::u16string_view value) {
    const std::size_t quotes = QuotesBeforeFormula(value);
    // A bare "=1" has no quote to lose; without the test for 0, substr would cut off its "=".
    if (quotes == std::u16string_view::npos || quotes == 0) {
        return std::u16string(value);
    }
    return std::u16string(value.substr(1));
}

}  // namespace zelvar::cli
