// The conversation screen's message list on stored histories of 500 and 50,000 messages,
// offscreen, on the GUI thread:
//  - open: the store's published history taken into the list (the store's own load is not
//    part of it), laid out, scrolled to the newest message and painted once;
//  - scroll: one page up, painted, repeated from the end upwards;
//  - poll: 50 new messages published three times, as the store publishes a poll: a new list
//    (which holds the unchanged messages as the same objects as the last one), then the same
//    list again; then followed to the end and painted.
// Both histories end in the same messages, so both sizes paint the same rows. Beside the open
// is what the list takes to accept the rows; beside the poll, what the model takes for the
// publications and what following to the end and painting take.
// Prints the figures and, each on one line with its target, the 50,000/500 ratios of the open
// (at most 1.3: the cost follows what is visible, not the length of the history) and of a
// scroll step (at most 1.2), and the poll at 50,000 against a frame (16.7 ms; under a third).

#include "bench_support.h"

#include "conversation/message_list_model.h"
#include "conversation/message_list_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextStream>

#include <vector>

using namespace nerio;

namespace {

constexpr int rounds = 7;
constexpr int pollSize = 50;
constexpr int scrollSteps = 40;
constexpr double frameMilliseconds = 1000.0 / 60.0;

// `count` messages with ids from `firstId` on, made newest first from `seed`, so that histories
// of any length end in the same messages and their figures compare the same rows on screen.
QList<ChatMessage> history(int count, qint64 firstId, quint32 seed) {
    QRandomGenerator random(seed);
    QList<ChatMessage> messages(count);
    for (int i = count - 1; i >= 0; --i) {
        ChatMessage& message = messages[i];
        message.id = firstId + i;
        message.sender = 100 + random.bounded(20);
        message.text = bench::sentence(random, 2, 40);
        if (random.bounded(8) == 0)
            message.text += u'\n' + bench::sentence(random, 2, 12);
        message.date = QStringLiteral("2026-05-01 10:00:00");
    }
    return messages;
}

double milliseconds(qint64 nanoseconds) {
    return double(nanoseconds) / 1e6;
}

struct Figures {
    double open = 0;
    double openTake = 0; // the list taking the rows, before their layout and painting
    double scrollStep = 0;
    double poll = 0;
    double pollModel = 0; // the model taking the three publications
    double pollView = 0;  // the list following to the end and painting
};

Figures measure(int count) {
    const ChatMessageList stored(history(count, 1000, 20261217));
    const QList<ChatMessage> arriving = history(pollSize, 1000 + count, 1);
    std::vector<double> opens;
    std::vector<double> steps;
    std::vector<double> polls;
    std::vector<double> openTakes;
    std::vector<double> pollModels;
    std::vector<double> pollViews;
    for (int round = 0; round < rounds; ++round) {
        // The screen is on show before the conversation is chosen.
        MessageListModel model;
        MessageListView view(model);
        view.resize(720, 760);
        view.show();
        QApplication::processEvents();

        QElapsedTimer timer;
        timer.start();
        model.setMessages(stored);
        openTakes.push_back(milliseconds(timer.nsecsElapsed()));
        view.scrollToEnd(false);
        view.viewport()->repaint();
        opens.push_back(milliseconds(timer.nsecsElapsed()));
        QApplication::processEvents();

        QScrollBar* bar = view.verticalScrollBar();
        timer.restart();
        for (int step = 0; step < scrollSteps; ++step) {
            bar->setValue(bar->value() - bar->pageStep());
            view.viewport()->repaint();
        }
        steps.push_back(milliseconds(timer.nsecsElapsed()) / scrollSteps);
        view.scrollToEnd(false);
        QApplication::processEvents();

        ChatMessageList polled = stored;
        for (const ChatMessage& message : arriving)
            polled.insertOrAssign(message);
        timer.restart();
        for (int publication = 0; publication < 3; ++publication)
            model.setMessages(polled);
        const qint64 taken = timer.nsecsElapsed();
        view.scrollToEnd(false);
        view.viewport()->repaint();
        polls.push_back(milliseconds(timer.nsecsElapsed()));
        pollModels.push_back(milliseconds(taken));
        pollViews.push_back(milliseconds(timer.nsecsElapsed() - taken));
        if (view.distanceToEnd() != 0 || model.rowCount() != count + pollSize)
            qFatal("the poll did not reach the newest message");
    }
    using bench::best;
    return {best(opens), best(openTakes), best(steps), best(polls), best(pollModels), best(pollViews)};
}

} // namespace

int main(int argc, char** argv) {
    bench::preferOffscreenPlatform();
    QApplication application(argc, argv);
    QTextStream out(stdout);
    bench::formatFigures(out, 2);

    const Figures small = measure(500);
    const Figures large = measure(50000);
    out << "best of " << rounds << " rounds, GUI thread, 720 x 760 list" << Qt::endl;
    for (const auto& [count, figures] : {std::pair{500, small}, std::pair{50000, large}}) {
        out << count << " messages: open to first frame " << figures.open << " ms (taking the rows "
            << figures.openTake << " ms), scroll step "
            << figures.scrollStep << " ms, poll of " << pollSize << " new " << figures.poll
            << " ms (" << figures.poll / frameMilliseconds << " frames: the model "
            << figures.pollModel << " ms, following and painting " << figures.pollView << " ms)"
            << Qt::endl;
    }
    out << "open 50,000 / 500: " << large.open << " / " << small.open
        << " ms = " << large.open / small.open << " (target <= 1.30)" << Qt::endl;
    out << "scroll step 50,000 / 500: " << large.scrollStep << " / " << small.scrollStep
        << " ms = " << large.scrollStep / small.scrollStep << " (target <= 1.20)" << Qt::endl;
    out << "poll of " << pollSize << " new at 50,000: " << large.poll
        << " ms = " << large.poll / frameMilliseconds << " frames (target < 0.33)" << Qt::endl;
    return 0;
}
