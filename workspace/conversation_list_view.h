#pragma once

#include <QListView>

namespace nerio {

// The list view of the conversation rows, whose rows all have one height whatever they show
// (uniform item sizes). A changed row is painted again where it is on screen, and not at all
// when it is off screen: a plain QListView lays out all of its rows again on every change of
// data and then repaints everything it shows.
class ConversationListView : public QListView {
    Q_OBJECT

public:
    explicit ConversationListView(QWidget* parent = nullptr);

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = {}) override;
};

} // namespace nerio
