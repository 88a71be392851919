#include "failure_text.h"

#include "services/errors.h"
#include "services/localization.h"

namespace nerio {

QString failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AppError& error) {
        // The client's own texts are English keys; the server's and the platform's are shown
        // as they come.
        return localized(error.description());
    } catch (const Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace nerio
