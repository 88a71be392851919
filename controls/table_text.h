#pragma once

#include <QString>
#include <QStringView>

namespace nerio {

// A fixed text handed to the window system as a key of the application's own string tables
// (the window title, the product name): the entry of the current language's table, else the
// key itself. Unlike localized() it never consults the translation catalog.
QString tableText(QStringView key);

} // namespace nerio
