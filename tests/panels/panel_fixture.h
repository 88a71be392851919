#pragma once

#include "tests/support/screenshots.h"
#include "tests/store/devserver_accounts.h"
#include "tests/store/store_harness.h"
#include "tests/support/dev_server.h"

#include <QAbstractItemView>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

namespace nerio::test {

// Trusts every authority file named, at once: the development server's and a scripted
// server's can then serve the same test program.
inline void trustAuthorities(const QStringList& files) {
    static QTemporaryFile combined;
    if (!combined.isOpen() && !combined.open())
        qFatal("cannot write the combined authority file");
    combined.resize(0);
    for (const QString& path : files) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            combined.write(file.readAll() + '\n');
    }
    combined.flush();
    qputenv("NERIO_EXTRA_CA_FILE", combined.fileName().toLocal8Bit());
}

// Starts the development server on `address` and trusts it; fails the test when it does not
// come up.
inline std::unique_ptr<DevServer> startDevServer(const QString& address) {
    auto server = std::make_unique<DevServer>(address);
    if (!server->start())
        qFatal("the development server did not start: %s", qPrintable(server->errorString()));
    return server;
}

// Clicks the point `x` units from the left of row `row` of `view`, halfway down.
inline void clickRow(QAbstractItemView& view, int row, int x) {
    const QRect rect = view.visualRect(view.model()->index(row, 0));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
}

// Opens a row as a person would: a click on it (`key` 0), else with the keys on the list and
// the row current, pressing `key`.
inline void openRow(QAbstractItemView& view, int row, int key) {
    if (key == 0) {
        clickRow(view, row, 10);
        return;
    }
    view.setFocus(Qt::TabFocusReason);
    view.setCurrentIndex(view.model()->index(row, 0));
    QTest::keyClick(&view, Qt::Key(key));
}

} // namespace nerio::test
