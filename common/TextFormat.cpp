/*
 * Builds the text in one pass over the format, where the type an argument holds, not the
 * conversion letter, decides how it is written.
 */
#include "common/TextFormat.h"

namespace zelvar {

namespace {

std::u16string NumberText(int64_t value) {
    const std::string digits = std::to_string(value);
    // Digits and the minus sign are ASCII, so widening each char keeps the text.
    return std::u16string(digits.begin(), digits.end());
}

std::u16string ArgText(const FormatArg& arg) {
    if (const auto* number = std::get_if<int64_t>(&arg)) {
        return NumberText(*number);
    }
    return std::get<std::u16string>(arg);
}

}  // namespace

std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args) {
    std::u16string out;
    out.reserve(format.size() + 16);
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        // A "%" at the very end is copied, and format[i + 1] below stays in range.
        if (c != u'%' || i + 1 >= format.size()) {
            out.push_back(c);
            continue;
        }
        const char16_t conversion = format[i + 1];
        if (conversion == u'%') {
            out.push_back(u'%');
            ++i;
        } else if (conversion == u's' || conversion == u'd') {
            if (next != args.end()) {
                out += ArgText(*next++);
            }
            ++i;
        } else {
            // Only the "%" is copied; the loop goes on with the next unit, so "%5d" stays whole
            // and takes no argument.
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace zelvar
