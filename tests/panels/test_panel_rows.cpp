// The rows of the side panels' lists in both reading directions: the picture (an avatar or a
// symbol) stands at the leading edge, the time at the trailing edge and the text between, so
// that in Arabic the picture is on the right and the time on the left. Each row is painted,
// and the ink is looked for where the row says its parts are.

#include "controls/appearance.h"
#include "panels/calls_view.h"
#include "panels/contacts_view.h"
#include "panels/media_view.h"
#include "panels/search_view.h"
#include "services/history_search.h"
#include "services/visible_text.h"
#include "tests/support/text_recorder.h"

#include <QImage>
#include <QJsonObject>
#include <QListView>
#include <QPainter>
#include <QTest>

using namespace nerio;

Q_DECLARE_METATYPE(Qt::LayoutDirection)

namespace {

constexpr QSize rowSize(420, 64);

Row person() {
    return Row(QJsonObject{{u"id"_qs, 4}, {u"name"_qs, u"Ann Lee"_qs}, {u"username"_qs, u"ann"_qs}});
}

Row call() {
    return Row(QJsonObject{{u"id"_qs, 9},
                           {u"kind"_qs, u"video"_qs},
                           {u"caller_name"_qs, u"Ann"_qs},
                           {u"callee_name"_qs, u"Bo"_qs},
                           {u"status"_qs, u"ended"_qs},
                           {u"created_at"_qs, u"2024-05-01 14:03:22"_qs}});
}

QStyleOptionViewItem rowOption(Qt::LayoutDirection direction, int height = rowSize.height()) {
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), QSize(rowSize.width(), height));
    option.direction = direction;
    option.palette = paletteFor(ColorScheme::Light);
    option.state = QStyle::State_Enabled;
    return option;
}

QImage painted(const QStyledItemDelegate& delegate, const QStyleOptionViewItem& option,
               const QModelIndex& index) {
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

enum class Ink { Any, Blue, Grey };

// Whether anything of `ink` was painted inside `area`: the pictures are blue (the avatar's
// tint and letter, the call's symbol), the texts black or grey.
bool inked(const QImage& image, const QRect& area, Ink ink = Ink::Any) {
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            if (pixel.alpha() <= 40)
                continue;
            const bool blue = pixel.blue() > pixel.red() + 60;
            if (ink == Ink::Any || (ink == Ink::Blue) == blue)
                return true;
        }
    return false;
}

// The horizontal extent of everything painted: the leftmost and rightmost inked columns.
std::pair<int, int> inkedColumns(const QImage& image) {
    int first = image.width();
    int last = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 40) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return {first, last};
}

QRect mirrored(const QRect& rect) {
    return QStyle::visualRect(Qt::RightToLeft, QRect(QPoint(0, 0), rowSize), rect);
}

} // namespace

class TestPanelRows : public QObject {
    Q_OBJECT

private slots:
    void picturesLeadAndTimesTrail_data();
    void picturesLeadAndTimesTrail();
    void searchLinesStandAtTheLeadingEdge_data();
    void searchLinesStandAtTheLeadingEdge();
    void mediaGridFillsFromTheLeadingEdge();
    void usernamesReadLeftToRightInArabic_data();
    void usernamesReadLeftToRightInArabic();

private:
    QListView m_view;
};

void TestPanelRows::picturesLeadAndTimesTrail_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    for (const QString& kind : {u"contact"_qs, u"call"_qs}) {
        QTest::addRow("%s, English", qPrintable(kind)) << kind << Qt::LeftToRight;
        QTest::addRow("%s, Arabic", qPrintable(kind)) << kind << Qt::RightToLeft;
    }
}

void TestPanelRows::picturesLeadAndTimesTrail() {
    QFETCH(QString, kind);
    QFETCH(Qt::LayoutDirection, direction);
    m_view.resize(rowSize);
    const bool arabic = direction == Qt::RightToLeft;
    const QStyleOptionViewItem option = rowOption(direction);

    RowParts parts;
    QImage image;
    if (kind == u"contact") {
        ContactsModel model;
        model.setItems({person()});
        ContactDelegate delegate(&m_view);
        parts = ContactDelegate::parts(option);
        image = painted(delegate, option, model.index(0));
    } else {
        CallsModel model;
        model.setItems({call()});
        CallDelegate delegate(&m_view);
        parts = delegate.parts(option, model.index(0));
        image = painted(delegate, option, model.index(0));
        // The time trails: on the left in Arabic, on the right otherwise.
        QVERIFY(!parts.time.isEmpty());
        QCOMPARE(parts.time.center().x() < rowSize.width() / 2, arabic);
        QVERIFY(inked(image, parts.time, Ink::Grey));
        QVERIFY(!inked(image, parts.time, Ink::Blue));
        QVERIFY(arabic ? parts.time.right() < parts.text.left()
                       : parts.time.left() > parts.text.right());
    }
    // The picture leads: on the right in Arabic, on the left otherwise, and is painted there.
    QCOMPARE(parts.picture.center().x() > rowSize.width() / 2, arabic);
    QVERIFY(inked(image, parts.picture, Ink::Blue));
    QVERIFY(!inked(image, mirrored(parts.picture), Ink::Blue));
    QVERIFY(arabic ? parts.picture.left() > parts.text.right()
                   : parts.picture.right() < parts.text.left());
    // The lines stand by the picture, not at the far end.
    const QRect nearPicture = arabic ? QRect(parts.text.right() - 30, 0, 30, rowSize.height())
                                     : QRect(parts.text.left(), 0, 30, rowSize.height());
    QVERIFY(inked(image, nearPicture, Ink::Grey));
}

void TestPanelRows::searchLinesStandAtTheLeadingEdge_data() {
    QTest::addColumn<bool>("hit");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::newRow("name match, English") << false << Qt::LeftToRight;
    QTest::newRow("name match, Arabic") << false << Qt::RightToLeft;
    QTest::newRow("history hit, English") << true << Qt::LeftToRight;
    QTest::newRow("history hit, Arabic") << true << Qt::RightToLeft;
}

void TestPanelRows::searchLinesStandAtTheLeadingEdge() {
    QFETCH(bool, hit);
    QFETCH(Qt::LayoutDirection, direction);
    m_view.resize(rowSize);
    SearchResultsModel model;
    SearchEntry entry;
    // Latin texts: they follow the layout, not their own script.
    if (hit)
        entry.hit = HistorySearchHit(3, 17, u"Ann"_qs, u"Bo"_qs, u"2024-05-01"_qs, u"Hi"_qs);
    else
        entry = {person(), std::nullopt, person().name()};
    model.setItems({entry});
    SearchResultDelegate delegate(&m_view);
    const QStyleOptionViewItem probe = rowOption(direction);
    const QStyleOptionViewItem option =
        rowOption(direction, delegate.sizeHint(probe, model.index(0)).height());
    // The hit's faint card is too light to count as ink: only the lines do.
    const QImage image = painted(delegate, option, model.index(0));
    const auto [first, last] = inkedColumns(image);
    QVERIFY(last >= 0);
    if (direction == Qt::RightToLeft)
        QVERIFY2(first > rowSize.width() / 2, qPrintable(QString::number(first)));
    else
        QVERIFY2(last < rowSize.width() / 2, qPrintable(QString::number(last)));
}

void TestPanelRows::mediaGridFillsFromTheLeadingEdge() {
    const QRect row(0, 0, 418, 100);
    for (int column = 0; column < MediaGridModel::columns; ++column) {
        const QRectF english = tileRect(row, column, row.width(), Qt::LeftToRight);
        const QRectF arabic = tileRect(row, column, row.width(), Qt::RightToLeft);
        QCOMPARE(arabic.size(), english.size());
        // The same tile, mirrored about the row's middle.
        QCOMPARE(arabic.right(), row.width() - english.left());
    }
    QVERIFY(tileRect(row, 0, row.width(), Qt::RightToLeft).right() == row.width());
}

void TestPanelRows::usernamesReadLeftToRightInArabic_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("contact") << u"contact"_qs;
    QTest::newRow("search name match") << u"name"_qs;
    QTest::newRow("search hit's sender") << u"hit"_qs;
}

void TestPanelRows::usernamesReadLeftToRightInArabic() {
    QFETCH(QString, kind);
    m_view.resize(rowSize);
    m_view.setLayoutDirection(Qt::RightToLeft);
    // Someone whose name another conversation shows too.
    const Row ann(
        QJsonObject{{u"id"_qs, 4}, {u"display_name"_qs, u"Ann"_qs}, {u"username"_qs, u"ann_1"_qs}});
    const QString shown = distinguishedName(ann, LookAlikeNames({u"Ann"_qs, u"\u0410nn"_qs}));
    const QStyleOptionViewItem option = rowOption(Qt::RightToLeft, 160);
    test::TextRecorder recorder(option.rect.size());
    QPainter painter(&recorder);
    // As a painter on a list in Arabic.
    painter.setLayoutDirection(Qt::RightToLeft);
    if (kind == u"contact") {
        ContactsModel model;
        model.setItems({ann});
        ContactDelegate(&m_view).paint(&painter, option, model.index(0));
    } else {
        SearchResultsModel model;
        SearchEntry entry{ann, std::nullopt, shown};
        if (kind == u"hit")
            entry = {std::nullopt,
                     HistorySearchHit(3, 17, u"Tea"_qs, shown, u"2024-05-01"_qs, u"Hi"_qs),
                     {}};
        model.setItems({entry});
        SearchResultDelegate(&m_view).paint(&painter, option, model.index(0));
    }
    painter.end();
    const QString painted = recorder.leftToRight();
    QVERIFY2(painted.contains(u"@ann_1"_qs), qPrintable(painted));
    m_view.setLayoutDirection(Qt::LeftToRight);
}

QTEST_MAIN(TestPanelRows)
#include "test_panel_rows.moc"
