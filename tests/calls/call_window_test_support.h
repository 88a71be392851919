#pragma once

#include "calls/call_window.h"
#include "calls/call_window_list.h"

#include <QApplication>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

namespace nerio::test {

// Runs `script` in the window's page and waits for its result; an invalid value when the
// page gave none in time.
inline QVariant evaluate(CallWindow& window, const QString& script) {
    if (!window.view())
        return {};
    auto result = std::make_shared<std::optional<QVariant>>();
    window.view()->page()->runJavaScript(script,
                                         [result](const QVariant& value) { *result = value; });
    if (!QTest::qWaitFor([&result] { return result->has_value(); }, 20000))
        return {};
    return result->value_or(QVariant());
}

// The page's title.
inline QString pageTitle(const CallWindow& window) {
    return window.view() ? window.view()->page()->title() : QString();
}

// Runs `tests` in a QApplication set up for the call windows.
inline int runWebTests(int argc, char** argv, QObject& tests) {
    CallWindowList::prepareApplication();
    QApplication app(argc, argv);
    return QTest::qExec(&tests, argc, argv);
}

} // namespace nerio::test
