#pragma once

#include "services/row.h"

#include <QList>

namespace nerio {

// `after`, with every row that equals the row of the same id in `before` replaced by that row
// of `before`: a copy sharing its data. A list published anew thus hands its readers the very
// objects they hold where nothing changed, and they can tell an unchanged row by identity
// (QJsonObject compares copies of one object by their shared data first) without reading
// its fields. Rows are matched by position first, the usual case of a list in the same order,
// then by id.
QList<Row> keepUnchangedRows(const QList<Row>& before, QList<Row> after);

} // namespace nerio
