/*
 * Opens a QFileDialog for each request without blocking and passes the chosen path, or no path, to
 * the caller's answer once the dialog finishes. Both choosers configure a dialog from makeDialog()
 * and hand it to present(), which tracks it in m_open and connects the answer. The folder of the
 * last accepted file is shared between opening and saving.
 */
#include "qt_file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QMimeDatabase>
#include <QStandardPaths>

namespace nerio {

QtFileDialogs::QtFileDialogs(QWidget* window)
    : m_window(window) {
}

QtFileDialogs::~QtFileDialogs() {
    // Closing them here answers nobody: their answers die with this object.
    for (const QPointer<QFileDialog>& dialog : std::as_const(m_open)) {
        if (dialog) {
            // Disconnected first so that nothing emitted during the deletion reaches the lambda in
            // present(), which uses this object.
            dialog->disconnect();
            delete dialog.data();
        }
    }
}

QString QtFileDialogs::imagesFilter() {
    const QMimeDatabase mimeTypes;
    QStringList patterns;
    for (const QByteArray& name : QImageReader::supportedMimeTypes()) {
        const QMimeType type = mimeTypes.mimeTypeForName(QString::fromLatin1(name));
        if (!type.isValid() || !type.name().startsWith(u"image/"))
            continue;
        for (const QString& pattern : type.globPatterns()) {
            // Several types can share a pattern, so each goes in once; *.png and *.jpg end up as
            // "Images (*.png *.jpg)".
            if (!patterns.contains(pattern))
                patterns.append(pattern);
        }
    }
    return QObject::tr("Images") + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

QFileDialog* QtFileDialogs::makeDialog() {
    auto* dialog = new QFileDialog(m_window);
    if (!m_lastFolder.isEmpty())
        dialog->setDirectory(m_lastFolder);
    return dialog;
}

void QtFileDialogs::chooseFileToOpen(Filter filter, Answer answer) {
    QFileDialog* dialog = makeDialog();
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    if (filter == Filter::Images)
        dialog->setNameFilter(imagesFilter());
    if (m_lastFolder.isEmpty())
        dialog->setDirectory(QDir::homePath());
    present(dialog, std::move(answer));
}

void QtFileDialogs::chooseFileToSave(const QString& proposedName, Answer answer) {
    QFileDialog* dialog = makeDialog();
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (m_lastFolder.isEmpty()) {
        const QString downloads =
            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        dialog->setDirectory(QDir(downloads).exists() ? downloads : QDir::homePath());
    }
    dialog->selectFile(proposedName);
    present(dialog, std::move(answer));
}

void QtFileDialogs::present(QFileDialog* dialog, Answer answer) {
    // Dialogs deleted since the last call have left null pointers behind; dropping them keeps the
    // list from growing.
    m_open.removeAll(nullptr);
    m_open.append(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [this, dialog, answer = std::move(answer)](int result) {
                         const QStringList chosen = dialog->selectedFiles();
                         std::optional<QString> path;
                         if (result == QDialog::Accepted && !chosen.isEmpty()) {
                             path = chosen.constFirst();
                             m_lastFolder = QFileInfo(*path).absolutePath();
                         }
                         // Deferred because this runs inside the dialog's own signal. The last
                         // folder is already stored, so an answer that opens another dialog starts
                         // there.
                         dialog->deleteLater();
                         answer(std::move(path));
                     });
    dialog->open();
}

} // namespace nerio
