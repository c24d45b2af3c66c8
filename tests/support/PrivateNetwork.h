#pragma once

namespace zelvar::test {

// True when no interface but lo is up, i.e. inside scripts/netns-run.sh: the only place where a
// test, a benchmark or a demo may broadcast or send power commands. A fresh namespace may hold
// fallback tunnel devices, which stay down.
bool InPrivateNetwork();

// Tells on stderr that `program` was skipped outside a private namespace and gives the exit code
// ctest counts as "skipped".
int SkippedOutsidePrivateNetwork(const char* program);

}  // namespace zelvar::test
