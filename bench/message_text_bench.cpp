// The text of one hostile message on the GUI thread, offscreen: the largest text the server
// accepts with no place to break, the same length with every piece a mention (side by side,
// and each between two words, so that no two share a colour run), and 50,000 links; an
// everyday message beside them for scale.
//  - layout: the message's row laid out in the list's width (what the list does once per
//    message and width);
//  - repaint: the list, showing that message, painted again (what every frame costs).
// Prints each with its ratio to the target: layout within 50 ms, repaint within one frame
// (16.7 ms).

#include "bench_support.h"

#include "controls/typography.h"
#include "conversation/message_list_model.h"
#include "conversation/message_list_view.h"
#include "conversation/message_row_layout.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextStream>

#include <vector>

using namespace nerio;

namespace {

constexpr int rounds = 5;
constexpr int listWidth = 720;
constexpr qsizetype largestText = 786'432; // the largest message text the server takes
constexpr int links = 50'000;
constexpr double layoutTarget = 50;
constexpr double frameTarget = 1000.0 / 60.0;

// `unit` repeated until the text is `length` characters long.
QString repeated(const QString& unit, qsizetype length) {
    QString text = unit.repeated(length / unit.size() + 1);
    text.truncate(length);
    return text;
}

QString manyLinks() {
    QStringList pieces;
    pieces.reserve(links);
    for (int i = 0; i < links; ++i)
        pieces.append(QStringLiteral("http://a.io/") + QString::number(i, 36));
    return pieces.join(u' ');
}

ChatMessage message(QString text) {
    ChatMessage result;
    result.id = 1;
    result.sender = 2;
    result.text = std::move(text);
    result.date = QStringLiteral("2026-05-01 10:00:00");
    return result;
}

double milliseconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Figures {
    double layout = 0;
    double repaint = 0;
};

Figures measure(const ChatMessage& chat) {
    std::vector<double> layouts;
    std::vector<double> repaints;
    const QFont font = styleFont(TextStyle::Body);
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const MessageRowLayout row = MessageRowLayout::forMessage(chat, listWidth, font);
        layouts.push_back(milliseconds(timer));
        if (row.height() <= 0)
            qFatal("the message was not laid out");

        MessageListModel model;
        MessageListView view(model);
        view.resize(listWidth, 760);
        view.show();
        model.setMessages(ChatMessageList({chat}));
        // The beginning of the bubble in sight: where its links and mentions are.
        view.verticalScrollBar()->setValue(0);
        view.viewport()->repaint();
        QApplication::processEvents();
        timer.restart();
        view.viewport()->repaint();
        repaints.push_back(milliseconds(timer));
    }
    return {bench::best(layouts), bench::best(repaints)};
}

} // namespace

int main(int argc, char** argv) {
    bench::preferOffscreenPlatform();
    QApplication application(argc, argv);
    QTextStream out(stdout);
    bench::formatFigures(out, 2);

    const QString everyday = QStringLiteral(
        "See you at https://example.org/plan tomorrow, @cleo said she would bring the maps.");
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("everyday message"), everyday},
        {QStringLiteral("no break, %L1 characters").arg(largestText),
         repeated(QStringLiteral("x"), largestText)},
        {QStringLiteral("every piece a mention, %L1 characters").arg(largestText),
         repeated(QStringLiteral("@a "), largestText)},
        {QStringLiteral("mentions between words, %L1 characters").arg(largestText),
         repeated(QStringLiteral("@a b "), largestText)},
        {QStringLiteral("%L1 links").arg(links), manyLinks()},
    };
    out << "best of " << rounds << " rounds, GUI thread, " << listWidth << " px list; targets: layout "
        << layoutTarget << " ms, repaint " << frameTarget << " ms" << Qt::endl;
    for (const auto& [name, text] : cases) {
        const Figures figures = measure(message(text));
        out << name << ": layout " << figures.layout << " ms (" << figures.layout / layoutTarget
            << " of target), repaint " << figures.repaint << " ms ("
            << figures.repaint / frameTarget << " of target)" << Qt::endl;
    }
    return 0;
}
