#pragma once

#include <QString>

namespace nerio {

// A name that is safe to propose or to create in a folder of the user's choice, made from a
// name that someone else chose: its last path component ("/" and "\" both count as
// separators), without control characters or text-direction overrides, without leading dots
// or surrounding spaces, with a "_" before names that some file systems reserve (CON, NUL,
// COM1, ...), at most 255 bytes of UTF-8 with its extension kept, and with what shows nothing
// left out (visibleText()). Never empty: unnamedFile ("attachment") stands in for a name with
// nothing left. Its cost grows linearly with the name.
QString safeFileName(const QString& name);

} // namespace nerio
