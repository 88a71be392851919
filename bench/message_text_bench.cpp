// The text of one hostile message on the GUI thread, offscreen: the largest text the server
// accepts with no place to break, the same length with every piece a mention (side by side,
// and each between two words, so that no two share a colour run), 50,000 links, links each
// ended by a line separator, one link wrapped over every line a bubble shows, and a piece of
// 5,000 embeddings closed by 5,000 isolate ends; an everyday message beside them for scale.
//  - layout: the message's row laid out in the list's width (what the list does once per
//    message and width);
//  - repaint: the list, showing that message, painted again (what every frame costs).
// Prints each with its ratio to the target: layout within 50 ms, repaint within one frame
// (16.7 ms). Then the parts of that work that a hostile text makes long, each against its own
// target:
//  - taking the stray direction controls of that piece out of play, within 1 ms (a screen of
//    sixteen such bubbles laid out again in one frame);
//  - the safe file name of the longest and strangest names a message can carry (its whole
//    size), within 5 ms (a click on the attachment until the save dialog);
//  - the wrapped link: the part under the pointer on each of its lines, within 1 ms a move,
//    and its ring's rectangles, one a line, within one frame.

#include "bench_support.h"

#include "controls/typography.h"
#include "conversation/message_list_model.h"
#include "conversation/message_list_view.h"
#include "conversation/message_row_layout.h"
#include "services/safe_file_name.h"
#include "services/visible_text.h"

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
constexpr double neutralizingTarget = 1;
constexpr double fileNameTarget = 5;
constexpr int directionControls = 5'000;
constexpr double pointerTarget = 1;

// `unit` repeated until the text is `length` characters long.
QString repeated(const QString& unit, qsizetype length) {
    QString text = unit.repeated(length / unit.size() + 1);
    text.truncate(length);
    return text;
}

// One link as long as a bubble shows whole, and a word after it.
QString wrappedLink() {
    return QStringLiteral("https://example.org/") +
           repeated(QStringLiteral("a1"), TextBlock::shownLength - 30) + QStringLiteral(" end");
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

// The best of the rounds' times of `work`, in milliseconds.
template <typename Work> double bestTime(Work work) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(milliseconds(timer));
    }
    return bench::best(times);
}

// 5,000 embeddings and overrides opened, then 5,000 isolate ends that close none of them.
QString directionControlPiece() {
    return QString(directionControls, QChar(0x202A)) + QString(directionControls, QChar(0x2069));
}

// Names that fill a whole message: plain, multi-byte, astral letters, and those that make the
// cleaning keep or drop the most.
QList<std::pair<QString, QString>> hostileFileNames() {
    const auto flag = QString::fromUcs4(U"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063"
                                        U"\U000E0074\U000E007F");
    return {
        {QStringLiteral("%L1 ASCII letters").arg(largestText), QString(largestText, u'a')},
        {QStringLiteral("%L1 x Cyrillic letter").arg(largestText / 2),
         QString(largestText / 2, QChar(0x0416))},
        {QStringLiteral("%L1 x emoji").arg(largestText / 4),
         QString::fromUcs4(U"\U0001F600").repeated(largestText / 4)},
        {QStringLiteral("symbols joined, every joiner left out"),
         repeated(QStringLiteral("\u2605\u200D"), largestText / 3)},
        {QStringLiteral("emoji joiner sequences, every joiner kept"),
         repeated(QStringLiteral("\U0001F468\u200D\U0001F4BB"), largestText / 11 * 5)},
        {QStringLiteral("emoji in one joiner chain that makes no sequence"),
         repeated(QStringLiteral("\U0001F468\u200D"), largestText / 7 * 3)},
        {QStringLiteral("keycaps"), repeated(QStringLiteral("1\uFE0F\u20E3"), largestText / 7 * 3)},
        {QStringLiteral("Devanagari, a joiner after every virama"),
         repeated(QStringLiteral("\u0930\u094D\u200D"), largestText / 3)},
        {QStringLiteral("Arabic letters, each with a mark and a joiner"),
         repeated(QStringLiteral("\u0628\u064E\u200D"), largestText / 7 * 3)},
        {QStringLiteral("subdivision flags, every tag kept"),
         flag.repeated(largestText / flag.toUtf8().size())},
        {QStringLiteral("flag tags left open"),
         repeated(flag.left(flag.size() - 2), largestText / 2)},
        {QStringLiteral("blank Braille patterns before .txt"),
         QString(largestText / 3, QChar(0x2800)) + QStringLiteral(".txt")},
        {QStringLiteral("combining marks only"), QString(largestText / 2, QChar(0x0301))},
        {QStringLiteral("every other character a zero-width space"),
         repeated(QStringLiteral("a\u200B"), largestText / 2)},
        {QStringLiteral("every other character an override"),
         repeated(QStringLiteral("a\u202E"), largestText / 2)},
        {QStringLiteral("overrides and separators"),
         repeated(QStringLiteral("\u202E/"), largestText / 2)},
    };
}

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
         repeated(QStringLiteral("@ann "), largestText)},
        {QStringLiteral("mentions between words, %L1 characters").arg(largestText),
         repeated(QStringLiteral("@ann b "), largestText)},
        {QStringLiteral("%L1 links").arg(links), manyLinks()},
        {QStringLiteral("links ended by line separators, %L1 characters").arg(largestText),
         repeated(QStringLiteral("https://a.io/x\u2028@evil.io "), largestText)},
        {QStringLiteral("one link wrapped over the whole bubble"), wrappedLink()},
        {QStringLiteral("%L1 embeddings then %L1 isolate ends").arg(directionControls),
         directionControlPiece()},
    };
    out << "best of " << rounds << " rounds, GUI thread, " << listWidth << " px list; targets: layout "
        << layoutTarget << " ms, repaint " << frameTarget << " ms" << Qt::endl;
    for (const auto& [name, text] : cases) {
        const Figures figures = measure(message(text));
        out << name << ": layout " << figures.layout << " ms (" << figures.layout / layoutTarget
            << " of target), repaint " << figures.repaint << " ms ("
            << figures.repaint / frameTarget << " of target)" << Qt::endl;
    }

    {
        const MessageRowLayout row = MessageRowLayout::forMessage(
            message(wrappedLink()), listWidth, styleFont(TextStyle::Body));
        using Part = MessageRowLayout::Part;
        QList<QRectF> lines;
        const double ring = bestTime([&] { lines = row.partRects(Part::Piece, 0); });
        if (lines.size() < 2)
            qFatal("the link did not wrap");
        int answered = 0;
        const double pointer = bestTime([&] {
            answered = 0;
            for (const QRectF& line : lines)
                answered += row.hitAt(line.center()) == MessageRowLayout::Hit{Part::Piece, 0};
        });
        if (answered != lines.size())
            qFatal("a line of the link did not answer");
        const double move = pointer / double(lines.size());
        out << "link wrapped over " << lines.size() << " lines: the part under the pointer "
            << move << " ms a move (" << move / pointerTarget << " of the " << pointerTarget
            << " ms target), its ring's rectangles " << ring << " ms (" << ring / frameTarget
            << " of target)" << Qt::endl;
    }

    const QString piece = directionControlPiece();
    const double neutralizing = bestTime([&piece] {
        if (withStrayDirectionControlsNeutralized(piece).size() != piece.size())
            qFatal("the piece changed its length");
    });
    out << "stray direction controls of the piece taken out of play: " << neutralizing << " ms ("
        << neutralizing / neutralizingTarget << " of the " << neutralizingTarget << " ms target)"
        << Qt::endl;

    out << "safe file names, target " << fileNameTarget << " ms:" << Qt::endl;
    for (const auto& [name, fileName] : hostileFileNames()) {
        qsizetype bytes = 0;
        const double time =
            bestTime([&fileName, &bytes] { bytes = safeFileName(fileName).toUtf8().size(); });
        out << "  " << name << " (" << QString::number(fileName.toUtf8().size()) << " bytes) -> "
            << bytes << " bytes: " << time << " ms (" << time / fileNameTarget << " of target)"
            << Qt::endl;
    }
    return 0;
}
