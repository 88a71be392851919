#pragma once

class QAbstractItemView;

namespace nerio {

// Makes `view` a stop of the keyboard's Tab chain only while its model has rows: an empty list
// has nothing to reach, and the focus landing on it would show nowhere.
void tabStopWhileFilled(QAbstractItemView& view);

} // namespace nerio
