#pragma once

#include <QString>

#include <exception>

namespace nerio {

// The text a user sees for a failure: an AppError's text in the chosen language, another
// Error's description as it is, else the exception's own text.
QString failureText(const std::exception_ptr& failure);

} // namespace nerio
