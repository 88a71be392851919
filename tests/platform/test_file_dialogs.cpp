/*
 * Checks that the file dialogs return at once and give their answer later through a callback, with
 * a path for a choice and nothing for a cancel. The tests find the dialogs among the application's
 * top-level widgets and work them directly, in place of a user, while an Answers object records
 * what each callback delivers. Each test has to close the dialogs it opened, since the search
 * covers the whole application. The last test holds the fake dialogs used elsewhere to the same
 * contract.
 */
#include "platform/qt_file_dialogs.h"
#include "tests/support/fake_media.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace nerio;

class TestFileDialogs : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openAnswersWithTheChosenFile();
    void cancelAnswersWithNothing();
    void imagesOnlyOffersPictures();
    void saveProposesTheName();
    void dialogsDoNotWaitForEachOther();
    void noAnswerAfterTheDialogsAreGone();
    void fakeAnswersInOrder();

private:
    // The directory lives as long as the test object and is shared by its tests; init() puts the
    // file `m_file` names in place before each one.
    QTemporaryDir m_dir;
    QString m_file;
};

namespace {

// What an answer delivered, and how often.
struct Answers {
    // A list rather than a single value, so that a missing answer, a second answer and a cancel
    // (one empty optional) can be told apart.
    QList<std::optional<QString>> received;
    FileDialogs::Answer callback() {
        // The callback holds `this`, so the Answers object has to stay in place for as long as a
        // dialog may still answer.
        return [this](std::optional<QString> path) {
            received.append(std::move(path));
        };
    }
};

QList<QFileDialog*> openDialogs() {
    QList<QFileDialog*> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A dialog that has been closed may exist for a while before it is deleted, so only
        // visible ones count as open.
        if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
            dialogs.append(dialog);
    }
    return dialogs;
}

} // namespace

void TestFileDialogs::init() {
    m_file = m_dir.filePath(QStringLiteral("report.pdf"));
    // Opening for writing creates the file, empty. It has to exist, since a dialog in ExistingFile
    // mode does not accept a name that is not there.
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void TestFileDialogs::cleanup() {
    // A dialog left open would be counted by the next test's openDialogs(), so each test must end
    // without one. The wait allows for dialogs that go away through the event loop.
    QTRY_VERIFY(openDialogs().isEmpty());
}

void TestFileDialogs::openAnswersWithTheChosenFile() {
    QtFileDialogs dialogs;
    Answers answers;
    dialogs.chooseFileToOpen(FileDialogs::Filter::AnyFile, answers.callback());
    // The call returned while the dialog waits for the user.
    QCOMPARE(openDialogs().size(), 1);
    QFileDialog* dialog = openDialogs().constFirst();
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    QVERIFY(answers.received.isEmpty());

    dialog->setDirectory(m_dir.path());
    dialog->selectFile(m_file);
    // QFileDialog declares accept() protected, while it is public in QDialog. The call is virtual,
    // so the file dialog's own handling still runs.
    static_cast<QDialog*>(dialog)->accept(); // as the Open or Save button does
    QCOMPARE(answers.received.size(), 1);
    QCOMPARE(answers.received.constFirst(), std::optional<QString>(m_file));

    // The next dialog opens where the last file was found.
    dialogs.chooseFileToOpen(FileDialogs::Filter::AnyFile, answers.callback());
    QTRY_COMPARE(openDialogs().size(), 1);
    // Both sides are resolved to canonical paths, as the temporary directory may be reached
    // through a symbolic link and be spelled in two ways.
    QCOMPARE(QFileInfo(openDialogs().constFirst()->directory().path()).canonicalFilePath(),
             QFileInfo(m_dir.path()).canonicalFilePath());
    // Closed here because `answers` is destroyed before `dialogs`, and because cleanup() expects
    // no open dialog.
    openDialogs().constFirst()->reject();
}

void TestFileDialogs::cancelAnswersWithNothing() {
    QtFileDialogs dialogs;
    Answers answers;
    dialogs.chooseFileToOpen(FileDialogs::Filter::AnyFile, answers.callback());
    openDialogs().constFirst()->reject();
    // Exactly one answer, and it is an empty optional, not an empty string.
    QCOMPARE(answers.received, QList<std::optional<QString>>{std::nullopt});
}

void TestFileDialogs::imagesOnlyOffersPictures() {
    const QString filter = QtFileDialogs::imagesFilter();
    for (const QString& pattern : {QStringLiteral("*.png"), QStringLiteral("*.jpg"),
                                   QStringLiteral("*.jpeg"), QStringLiteral("*.gif")})
        QVERIFY2(filter.contains(pattern), qPrintable(filter));
    QVERIFY(!filter.contains(QStringLiteral("*.pdf")));
    QVERIFY(!filter.contains(QStringLiteral("*.txt")));

    QtFileDialogs dialogs;
    Answers answers;
    dialogs.chooseFileToOpen(FileDialogs::Filter::Images, answers.callback());
    QFileDialog* dialog = openDialogs().constFirst();
    // The image filter is the only one on offer; a second entry such as "all files" would make the
    // lists differ.
    QCOMPARE(dialog->nameFilters(), QStringList{filter});
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
    dialog->reject();
    QCOMPARE(answers.received.size(), 1);
}

void TestFileDialogs::saveProposesTheName() {
    QtFileDialogs dialogs;
    Answers answers;
    dialogs.chooseFileToSave(QStringLiteral("holiday photo.jpg"), answers.callback());
    QFileDialog* dialog = openDialogs().constFirst();
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    // With this option unset, Qt asks before an existing file is replaced.
    QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
    // This is the object name Qt gives the name field of its own dialog. findChild() returns null
    // if there is no such field, hence the check before it is used.
    auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(nameField);
    QCOMPARE(nameField->text(), QStringLiteral("holiday photo.jpg"));

    dialog->setDirectory(m_dir.path());
    // A name that is not yet in the directory, so accept() does not stop at the question about
    // overwriting.
    nameField->setText(QStringLiteral("saved.jpg"));
    static_cast<QDialog*>(dialog)->accept(); // as the Open or Save button does
    QCOMPARE(answers.received.size(), 1);
    QCOMPARE(answers.received.constFirst(),
             std::optional<QString>(QDir(m_dir.path()).filePath(QStringLiteral("saved.jpg"))));
}

void TestFileDialogs::dialogsDoNotWaitForEachOther() {
    QtFileDialogs dialogs;
    Answers first;
    Answers second;
    dialogs.chooseFileToOpen(FileDialogs::Filter::AnyFile, first.callback());
    dialogs.chooseFileToSave(QStringLiteral("copy.pdf"), second.callback());
    const QList<QFileDialog*> open = openDialogs();
    QCOMPARE(open.size(), 2);
    // The order of the top-level widgets is not fixed, so the save dialog is picked by its mode
    // and not by its place in the list.
    for (QFileDialog* dialog : open) {
        if (dialog->acceptMode() == QFileDialog::AcceptSave)
            dialog->reject();
    }
    QCOMPARE(second.received.size(), 1);
    QVERIFY(first.received.isEmpty());
    // Only the open dialog is still visible, so the first entry must be the one that `first` waits
    // for.
    openDialogs().constFirst()->reject();
    QCOMPARE(first.received.size(), 1);
}

void TestFileDialogs::noAnswerAfterTheDialogsAreGone() {
    // Declared outside the block, so that it outlives the dialogs and an answer given during or
    // after their destruction would be recorded.
    Answers answers;
    {
        QtFileDialogs dialogs;
        dialogs.chooseFileToOpen(FileDialogs::Filter::AnyFile, answers.callback());
        QCOMPARE(openDialogs().size(), 1);
    }
    QVERIFY(openDialogs().isEmpty());
    // An answer queued by the destruction would be delivered here and fail the next check.
    QCoreApplication::processEvents();
    QVERIFY(answers.received.isEmpty());

    // Over a window that closes first, the dialog goes with it.
    auto window = std::make_unique<QWidget>();
    window->show();
    QtFileDialogs over(window.get());
    over.chooseFileToOpen(FileDialogs::Filter::AnyFile, answers.callback());
    QCOMPARE(window->findChildren<QFileDialog*>().size(), 1);
    // The window goes while `over` still exists, so the destructor of `over` later runs with both
    // its window and its dialog already gone.
    window.reset();
    QVERIFY(openDialogs().isEmpty());
    QVERIFY(answers.received.isEmpty());
}

// Requests are answered oldest first: choose() goes to the open request and cancel() to the save
// request. The second cancel() finds nothing pending and returns false.
void TestFileDialogs::fakeAnswersInOrder() {
    FakeFileDialogs dialogs;
    Answers open;
    Answers save;
    dialogs.chooseFileToOpen(FileDialogs::Filter::Images, open.callback());
    dialogs.chooseFileToSave(QStringLiteral("report.pdf"), save.callback());
    QCOMPARE(dialogs.pending(), 2);
    QCOMPARE(dialogs.requests().size(), 2);
    QCOMPARE(dialogs.requests().at(0).kind, FakeFileDialogs::Request::Kind::Open);
    QCOMPARE(dialogs.requests().at(0).filter, FileDialogs::Filter::Images);
    QCOMPARE(dialogs.requests().at(1).kind, FakeFileDialogs::Request::Kind::Save);
    QCOMPARE(dialogs.requests().at(1).proposedName, QStringLiteral("report.pdf"));

    QVERIFY(dialogs.choose(m_file));
    QVERIFY(dialogs.cancel());
    QVERIFY(!dialogs.cancel());
    QCOMPARE(open.received, QList<std::optional<QString>>{m_file});
    QCOMPARE(save.received, QList<std::optional<QString>>{std::nullopt});
}

QTEST_MAIN(TestFileDialogs)
#include "test_file_dialogs.moc"
