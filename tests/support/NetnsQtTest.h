#pragma once

#include <QApplication>
#include <QTest>
#include <tuple>

#include "tests/support/PrivateNetwork.h"

namespace zelvar::test {

// The main() of QtTest programs that broadcast or send power commands: anywhere but inside
// scripts/netns-run.sh they run nothing and exit with 77, which ctest shows as "skipped".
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
    return QTest::qExec(&test, argc, argv);
}

template <typename TestObject>
int RunNetnsQtTest(int argc, char** argv) {
    return RunNetnsQtTest<TestObject>(argc, argv, [] { return std::tuple<>(); });
}

}  // namespace zelvar::test
