/*
 * Keeps each description also as UTF-8, so the noexcept what() only returns a pointer.
 */
#include "errors.h"

#include <utility>

namespace nerio {

Error::Error(QString description)
    : m_description(std::move(description))
    , m_utf8(m_description.toUtf8()) {
}

APIError::APIError(qint64 status, QString detail)
    : Error(std::move(detail))
    , m_status(status) {
}

} // namespace nerio
