#pragma once

class QObject;

namespace nerio::test {

// QTest::qExec(), but the offscreen platform's "This plugin does not support ..." warnings,
// which it repeats for every window, stay out of the log: a failure's lines are not buried in
// them. Every other message reaches the log as before. Every test program's calls of
// QTest::qExec() (QTEST_MAIN included) come here: see nerio_add_test.
int runTests(QObject* tests, int argc, char** argv);

} // namespace nerio::test
