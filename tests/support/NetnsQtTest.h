#pragma once

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <tuple>

#include "tests/support/PrivateNetwork.h"

namespace zelvar::test {

// Set by ZELVAR_SKIP_ROW: a row of the program could not run here.
inline bool& RowsSkipped() {
    static bool skipped = false;
    return skipped;
}

// QSKIP for a row that cannot run on this machine (no mounts of its own, ...). ctest counts a
// QSKIP as passed; after this one the program ends with 77, "skipped", unless a row failed.
#define ZELVAR_SKIP_ROW(why)                  \
    do {                                      \
        ::zelvar::test::RowsSkipped() = true; \
        QSKIP(why);                           \
    } while (false)

// The main() of QtTest programs that broadcast or send power commands: anywhere but inside
// scripts/netns-run.sh they run nothing and exit with 77, which ctest shows as "skipped"; so do
// they when every row passed but one was skipped with ZELVAR_SKIP_ROW.
// `prepare` runs before QApplication, i.e. before any thread; what it returns (a tuple) is handed
// to the test object's constructor.
template <typename TestObject, typename Prepare>
int RunNetnsQtTest(int argc, char** argv, Prepare prepare) {
    if (!InPrivateNetwork()) {
        return SkippedOutsidePrivateNetwork(argv[0]);
    }
    auto arguments = prepare();
    QApplication app(argc, argv);
    TestObject test = std::make_from_tuple<TestObject>(std::move(arguments));
    const int failed = QTest::qExec(&test, argc, argv);
    if (failed == 0 && RowsSkipped()) {
        std::fprintf(stderr, "%s: rows were skipped; the program counts as skipped\n", argv[0]);
        return 77;
    }
    return failed;
}

template <typename TestObject>
int RunNetnsQtTest(int argc, char** argv) {
    return RunNetnsQtTest<TestObject>(argc, argv, [] { return std::tuple<>(); });
}

}  // namespace zelvar::test
