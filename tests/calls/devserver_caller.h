#pragma once

#include "services/api.h"
#include "services/endpoints.h"
#include "services/row.h"
#include "tests/support/task_outcome.h"

#include <QUrl>

namespace nerio::test {

// A seeded account ("<name>", password "<name>-pass-1") that acts through the API.
struct Caller {
    Caller(const QUrl& base, const QString& name)
        : api(base) {
        const Outcome<Row> login =
            outcome(api.request(endpoints::login(name, name + QStringLiteral("-pass-1"))));
        if (!login.failed()) {
            api.setToken(login.value->string(u"token"));
            id = Row(login.value->value().value(QStringLiteral("user")).toObject()).id();
        }
    }

    // A direct conversation with `user`; 0 when refused.
    qint64 conversationWith(qint64 user) {
        const Outcome<Row> created = outcome(api.request(
            endpoints::conversationsCreate(endpoints::ConversationType::Direct, {}, {user})));
        return created.failed() ? 0 : created.value->integer(u"conversation_id");
    }

    // A new call in the conversation; 0 when refused.
    qint64 call(qint64 conversation, endpoints::CallKind kind = endpoints::CallKind::Audio) {
        const Outcome<Row> started =
            outcome(api.request(endpoints::callsStart(conversation, kind)));
        return started.failed() ? 0 : started.value->integer(u"call_id");
    }

    // The call's status in this account's call history; empty when it is not listed.
    QString status(qint64 call) {
        const Outcome<Row> history = outcome(api.request(endpoints::callsHistory()));
        if (history.failed())
            return QStringLiteral("history failed");
        for (const Row& row : history.value->rows(u"calls")) {
            if (row.id() == call)
                return row.string(u"status");
        }
        return {};
    }

    API api;
    qint64 id = 0;
};

} // namespace nerio::test
