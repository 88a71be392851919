#pragma once

#include "platform/file_dialogs.h"

#include <QList>
#include <QPointer>

class QFileDialog;
class QWidget;

namespace nerio {

// FileDialogs on QFileDialog (the desktop's own dialog where the platform offers one). Each
// dialog is opened with QDialog::open(), so no call waits for the user.
class QtFileDialogs final : public FileDialogs {
public:
    // Dialogs are shown over `window` when one is given.
    explicit QtFileDialogs(QWidget* window = nullptr);
    ~QtFileDialogs() override;

    QtFileDialogs(const QtFileDialogs&) = delete;
    QtFileDialogs& operator=(const QtFileDialogs&) = delete;

    void chooseFileToOpen(Filter filter, Answer answer) override;
    void chooseFileToSave(const QString& proposedName, Answer answer) override;

    // The name filter that offers every picture format this system can read.
    static QString imagesFilter();

private:
    QFileDialog* makeDialog();
    void present(QFileDialog* dialog, Answer answer);

    QPointer<QWidget> m_window;
    QList<QPointer<QFileDialog>> m_open;
    QString m_lastFolder;
};

} // namespace nerio
