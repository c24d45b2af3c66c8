#pragma once

#include <cstdio>
#include <cstdlib>

namespace zelvar::fuzz {

// A broken property is a finding like a crash: libFuzzer keeps the input that caused it.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace zelvar::fuzz
