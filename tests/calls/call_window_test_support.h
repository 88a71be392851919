#pragma once

#include "calls/call_window.h"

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
    window.view()->page()->runJavaScript(script, [result](const QVariant& value) {
        *result = value;
    });
    if (!QTest::qWaitFor([&result] { return result->has_value(); }, 20000))
        return {};
    return result->value_or(QVariant());
}

// The page's title.
inline QString pageTitle(const CallWindow& window) {
    return window.view() ? window.view()->page()->title() : QString();
}

// A QApplication set up for the web engine, which shares its graphics contexts.
inline int runWebTests(int argc, char** argv, QObject& tests) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return QTest::qExec(&tests, argc, argv);
}

} // namespace nerio::test
