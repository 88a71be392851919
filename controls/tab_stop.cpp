/*
 * Ties a view's focus policy to its model's row count, by rerunning one lambda on the model's
 * signals.
 */
#include "tab_stop.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>

namespace nerio {

void tabStopWhileFilled(QAbstractItemView& view) {
    QAbstractItemModel* model = view.model();
    if (!model)
        return;
    // Model and policy are read once, so set both before calling; a model installed later is not
    // followed.
    const Qt::FocusPolicy filled = view.focusPolicy();
    const auto follow = [&view, model, filled] {
        view.setFocusPolicy(model->rowCount() > 0 ? filled : Qt::NoFocus);
    };
    for (const auto change : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(model, change, &view, follow);
    QObject::connect(model, &QAbstractItemModel::modelReset, &view, follow);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &view, follow);
    follow();
}

} // namespace nerio
