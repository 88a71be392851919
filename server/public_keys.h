#pragma once

#include <QString>

namespace nerio::devserver {

// True when the text is standard base64 of a 65-byte uncompressed P-256 point on the curve.
bool isP256PublicKey(const QString& text);

} // namespace nerio::devserver
