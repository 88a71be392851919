#pragma once

#include <QString>

#include <exception>

namespace nerio {

// The text a user sees for a failure: an Error's description, else the exception's own text.
QString failureText(const std::exception_ptr& failure);

} // namespace nerio
