#pragma once

#include "tests/support/screenshots.h"
#include "tests/app/shell_harness.h"
#include "tests/support/task_outcome.h"

#include "panels/settings_view.h"

#include <QCoroTask>
#include <QTest>

namespace nerio::test {

namespace detail {

inline QCoro::Task<bool> completed(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

} // namespace detail

// How a task without a value ended.
inline Outcome<bool> run(QCoro::Task<> task) {
    return outcome(detail::completed(std::move(task)));
}

// The password of the test account `name`.
inline QString passwordOf(const QString& name) {
    return name + QStringLiteral("-pass-1");
}

// Signs `harness` in as `name`, registering the account first when asked. Fails the running
// test when it does not succeed.
inline void signIn(ShellHarness& harness, const QString& name, bool registering = true) {
    QVERIFY(!run(harness.store->login(name, passwordOf(name), registering,
                                      registering ? QStringLiteral("Test ") + name : QString()))
                 .failed());
    QVERIFY2(harness.store->user(), qPrintable(harness.store->error().value_or(QString())));
    // Ends the start-up state, as the launch would.
    QVERIFY(!run(harness.store->restore()).failed());
}

// Clicks the page row `title` of `view`.
inline void choose(SettingsView& view, const QString& title) {
    PageRow* row = view.pageRow(title);
    QVERIFY2(row, qPrintable(title));
    QVERIFY(row->isVisible());
    QTest::mouseClick(row, Qt::LeftButton);
    QCOMPARE(view.page(), title);
}

} // namespace nerio::test
