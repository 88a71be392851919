// The conversation list of 2,000 conversations on the GUI thread, offscreen: a poll that
// changes 5 rows merged into the list in place, against rebuilding the list's model from the
// same rows (what a model reset on every poll would cost). Both include the view's relayout
// and repaint. Target: the in-place poll costs at most a twentieth of the rebuild.
//
// Each poll's rows are what the store publishes: the reply's body parsed anew, then the rows
// that stayed the same swapped for the objects published before (keepUnchangedRows). Parsing
// and that comparison are the store's part: not counted in the ratio, the comparison is
// printed on its own.

#include "workspace/conversation_delegate.h"
#include "workspace/conversation_filter.h"
#include "workspace/conversation_list_model.h"
#include "workspace/conversation_list_view.h"
#include "controls/thin_scroller.h"
#include "services/app_settings.h"
#include "store/shared_rows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

using namespace nerio;

namespace {

constexpr int conversationCount = 2000;
constexpr int changedPerPoll = 5;
constexpr int rounds = 25;

// The server's rows of one poll, as the store hands them over after a list refresh.
QList<Row> serverRows(int poll) {
    QJsonArray rows;
    for (int i = 0; i < conversationCount; ++i) {
        const qint64 id = 10'000 + i;
        const bool group = i % 3 == 0;
        // The rows a poll changes: new unread messages in a few conversations.
        const bool changed = i % (conversationCount / changedPerPoll) == poll % 7;
        rows.append(QJsonObject{
            {QStringLiteral("id"), id},
            {QStringLiteral("type"), group ? QStringLiteral("group") : QStringLiteral("direct")},
            {QStringLiteral("title"), group ? QStringLiteral("Project group %1").arg(i)
                                            : QStringLiteral("Person %1").arg(i)},
            {QStringLiteral("avatar_url"), QString()},
            {QStringLiteral("unread_count"), changed ? poll + 1 : 0},
            {QStringLiteral("last_message_id"), 50'000 + i},
            {QStringLiteral("updated_at"), QStringLiteral("2026-12-17 10:00:00")},
            {QStringLiteral("created_at"), QStringLiteral("2026-12-01 09:00:00")},
        });
    }
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("conversations"), rows}}).toJson();
    return Row(QJsonDocument::fromJson(body).object()).rows(u"conversations");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QTemporaryDir folder;
    AppSettings settings(std::make_unique<QSettings>(
        folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    settings.setArchivedChats(QStringLiteral("1:10005,1:10017"));

    auto model = std::make_unique<ConversationListModel>();
    ConversationFilter filter(settings);
    filter.setUser(1);
    filter.setSourceModel(model.get());
    ConversationListView view;
    ConversationDelegate delegate;
    view.setItemDelegate(&delegate);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setModel(&filter);
    customScroll(&view); // as the list column has it: the thin scroller, no horizontal bar
    view.resize(310, 800);
    view.show();
    QList<Row> published = serverRows(0);
    model->setRows(published);
    model->setSelected(10'300);
    // The reader looks at rows 290 to 300, away from the rows the polls change.
    QApplication::processEvents();
    view.scrollTo(filter.index(300, 0));
    QApplication::processEvents();

    QElapsedTimer timer;
    std::vector<double> inPlace;
    std::vector<double> merged; // the model's part: comparing the rows and changing five
    std::vector<double> shared; // the store's part: finding the rows that stayed the same
    for (int round = 1; round <= rounds; ++round) {
        QList<Row> rows = serverRows(round);
        timer.start();
        published = keepUnchangedRows(published, std::move(rows));
        shared.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.start();
        model->setRows(published);
        merged.push_back(double(timer.nsecsElapsed()) / 1e6);
        QApplication::processEvents();
        inPlace.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // The same polls with a new model each time; the reader's place is put back, as it must
    // be for the list to behave the same.
    std::vector<double> rebuilt;
    for (int round = 1; round <= rounds; ++round) {
        const QList<Row> rows = serverRows(round + rounds);
        const int scrolled = view.verticalScrollBar()->value();
        timer.start();
        auto replacement = std::make_unique<ConversationListModel>();
        replacement->setRows(rows);
        replacement->setSelected(10'300);
        filter.setSourceModel(replacement.get());
        model = std::move(replacement);
        view.doItemsLayout();
        view.verticalScrollBar()->setValue(scrolled);
        QApplication::processEvents();
        rebuilt.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    const double merge = median(merged);
    const double poll = median(inPlace);
    const double rebuild = median(rebuilt);
    QTextStream out(stdout);
    out << "conversation list: " << conversationCount << " rows, " << changedPerPoll
        << " changed per poll, median of " << rounds << " rounds (GUI thread)\n";
    out << "  poll merged in place: " << poll << " ms (of which the model's merge: " << merge
        << " ms)\n";
    out << "  model rebuilt:        " << rebuild << " ms\n";
    out << "  store's part, keeping unchanged rows as they were published: " << median(shared)
        << " ms\n";
    out << "  RATIO in place / rebuild: " << poll << " / " << rebuild << " ms = " << poll / rebuild
        << " (target: at most 0.05)\n";
    return 0;
}
