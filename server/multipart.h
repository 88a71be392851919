#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace nerio::devserver {

// One part of a multipart/form-data body.
struct FormPart {
    QString name;
    std::optional<QString> fileName; // present for file parts
    QByteArray contentType;
    QByteArray data;
};

// A parsed multipart/form-data body.
class MultipartForm {
public:
    // Nothing when the content type is not multipart/form-data with a boundary, or the body
    // does not follow it. Quoted parameter values may hold CR and LF.
    static std::optional<MultipartForm> parse(const QByteArray& contentType,
                                              const QByteArray& body);

    // The text of a plain field; nothing when absent.
    std::optional<QString> field(const QString& name) const;
    // The first file part with the name; nullptr when absent.
    const FormPart* file(const QString& name) const;

private:
    QList<FormPart> m_parts;
};

} // namespace nerio::devserver
