#pragma once

#include "services/row.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <optional>

class QAbstractButton;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace nerio {

class Store;

// The conversation's members with their usernames, presence and bios, and for a group its
// picture, which a click changes. The entries scroll when they do not all fit; "Done" stays
// in sight below them. It follows the store while it is open.
class ChatInfoSheet final : public QDialog {
    Q_OBJECT

public:
    explicit ChatInfoSheet(Store& store, QWidget* parent = nullptr);

    QPushButton* doneButton() const { return m_done; }
    // The group picture's button; nullptr for a direct conversation.
    QAbstractButton* pictureButton() const { return m_picture; }
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void changeEvent(QEvent* event) override;

private:
    // What the sheet shows; it is built again only when this changes.
    struct Shown {
        QString title;
        std::optional<QJsonObject> group; // the conversation row of a group
        QList<QJsonObject> members;
        QStringList presence;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown current() const;
    void refresh();
    void build(const Shown& shown);
    void fitHeight();

    Store& m_store;
    QScrollArea* m_scroll;
    QPushButton* m_done;
    QAbstractButton* m_picture = nullptr;
    std::optional<Shown> m_shown;
};

} // namespace nerio
