#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

namespace nerio {

// The length an MPEG-4 file says it lasts, from its movie header; none when it has none.
std::optional<std::chrono::milliseconds> movieLength(const QByteArray& file);

} // namespace nerio
