/*
 * Looks a key up in the table of the language set at the moment of the call, so nothing is cached.
 */
#include "table_text.h"

#include "services/app_settings.h"
#include "services/localization.h"

namespace nerio {

QString tableText(QStringView key) {
    const QString text = key.toString();
    const QHash<QString, QString>* table =
        Translator::builtIn().tables().table(AppSettings::shared().language());
    return table ? table->value(text, text) : text;
}

} // namespace nerio
