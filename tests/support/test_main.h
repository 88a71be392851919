#pragma once

// Included ahead of every test source (see nerio_add_test): QTEST_MAIN and its kin run the
// tests through runTests(), so that every test log leaves out the offscreen platform's notices.

#include <QtTest/qtest.h>

class QObject;

namespace nerio::test {

// QTest::qExec(), but the offscreen platform's "This plugin does not support ..." warnings,
// which it repeats for every window, stay out of the log: a failure's lines are not buried in
// them. Every other message reaches the log as before.
int runTests(QObject* tests, int argc, char** argv);

} // namespace nerio::test

#undef QTEST_MAIN_WRAPPER
#define QTEST_MAIN_WRAPPER(TestObject, ...)                                                        \
    int main(int argc, char* argv[]) {                                                             \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                         \
        __VA_ARGS__                                                                                \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return nerio::test::runTests(&tc, argc, argv);                                             \
    }
