#pragma once

#include <string_view>

namespace zelvar::fuzz {

// The request id the power answer target waits for; the seed answers carry it.
inline constexpr std::string_view kRequestId = "0123456789abcdef0123456789abcdef";

}  // namespace zelvar::fuzz
