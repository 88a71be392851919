#pragma once

#include "services/row.h"

namespace nerio {

// What an attachment row holds, as the screens tell it from its name and type.

// A voice note: "nrvoice" in the lower-cased name and original name, or an "audio/" type.
bool voiceFile(const Row& file);

// A picture: an "image/" type, or a picture extension anywhere in the lower-cased original
// name and name (".jpg", ".jpeg", ".png", ".gif", ".webp", ".heic").
bool imageFile(const Row& file);

} // namespace nerio
