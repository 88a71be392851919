/*
 * Builds a page of link rows from a list of projects; clicking a row opens its address through the
 * desktop's URL handler. The page constructor passes each address through projectUrl() and makes a
 * row only when that gives a URL, so a bad entry is left out without disturbing the others. Layout
 * happens once, in the constructors. Translated texts and row colours are set in separate apply
 * methods, which run at the end of construction and again from changeEvent().
 */
#include "about_view.h"

#include "controls/symbol_view.h"
#include "controls/symbols.h"
#include "services/localization.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace nerio {

namespace {

constexpr int tileSide = 40;

// The symbol of a project on a tinted rounded square.
class IconTile : public QWidget {
public:
    IconTile(QString symbol, QWidget* parent)
        : QWidget(parent)
        , m_symbol(std::move(symbol)) {
        setFixedSize(tileSide, tileSide);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read from the palette at each paint, so a switch between light and dark needs no stored
        // colour here.
        QColor blue = systemBlue(colorSchemeOf(palette()));
        QColor fill = blue;
        fill.setAlphaF(0.1f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
        const qreal glyph = 20;
        // Centres the 20 pixel symbol in the 40 pixel tile: (40 - 20) / 2 leaves 10 pixels on each
        // side.
        paintSymbol(painter, m_symbol,
                    QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph), blue);
    }

private:
    QString m_symbol;
};

} // namespace

const QList<AboutProject>& AboutNerioView::projects() {
    // Built on the first call and kept until the program ends, which keeps the returned reference
    // valid.
    static const QList<AboutProject> list{
        {QStringLiteral("Nerio Web"), QStringLiteral("Chat from any browser with your account"),
         QStringLiteral("https://web.nerio.example/"), QStringLiteral("globe")},
        {QStringLiteral("Nerio Help Center"),
         QStringLiteral("Guides and answers for every Nerio app"),
         QStringLiteral("https://help.nerio.example/"), QStringLiteral("info.circle")},
        {QStringLiteral("Nerio Security"),
         QStringLiteral("How end-to-end encryption protects your messages"),
         QStringLiteral("https://nerio.example/security"), QStringLiteral("lock.shield")},
    };
    return list;
}

std::optional<QUrl> AboutNerioView::projectUrl(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    // A host and path without a scheme still parses as a valid, relative URL, so validity alone is
    // not enough to accept an address.
    if (address.isEmpty() || !url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

ProjectLink::ProjectLink(AboutProject project, QUrl url, QWidget* parent)
    : RowButton(parent)
    , m_project(std::move(project))
    , m_url(std::move(url))
    , m_subtitle(new TintedLabel(TextStyle::Subheadline, Tint::Secondary, this)) {
    auto* title = new TintedLabel(TextStyle::Headline, Tint::Primary, this);
    // Reads the member, because the parameter has already been moved from.
    title->setText(m_project.title);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title);
    texts->addWidget(m_subtitle);

    auto* arrow = new SymbolView(QStringLiteral("arrow.up.right"), 12, this);
    arrow->setAccessibleName(QString());

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    row->addWidget(new IconTile(m_project.symbol, this), 0, Qt::AlignVCenter);
    // The stretch gives all spare width to the texts, which pushes the arrow to the trailing edge.
    row->addLayout(texts, 1);
    row->addSpacing(4);
    row->addWidget(arrow, 0, Qt::AlignVCenter);

    // Lets the row itself receive presses and hovering wherever the pointer is. This has to follow
    // the creation of the children, since findChildren() returns only those that exist by now.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(this, &QAbstractButton::clicked, this, [this] { QDesktopServices::openUrl(m_url); });
    applyTexts();
    applyColors();
}

void ProjectLink::applyTexts() {
    const QString subtitle = localized(m_project.subtitle);
    m_subtitle->setText(subtitle);
    // Two lines: the translated hint, then the address exactly as listed, so the target can be
    // read before clicking.
    setToolTip(localized(u"Open in browser") + u'\n' + m_project.address);
    setAccessibleName(m_project.title + u". " + subtitle);
}

void ProjectLink::applyColors() {
    const ColorScheme scheme = colorSchemeOf(palette());
    QColor fill = systemBlue(scheme);
    fill.setAlphaF(0.04f);
    setFill(fill, 12);
    QColor border = primaryForeground(palette());
    border.setAlphaF(0.08f);
    setBorder(border);
    // Finds the arrow because it is the row's only SymbolView; the icon tile paints its symbol
    // itself. A second SymbolView in the row would make this lookup ambiguous.
    if (auto* arrow = findChild<SymbolView*>())
        arrow->setColor(secondaryForeground(palette()));
}

void ProjectLink::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    else if (event->type() == QEvent::PaletteChange)
        applyColors();
    RowButton::changeEvent(event);
}

AboutNerioView::AboutNerioView(QWidget* parent)
    : AboutNerioView(projects(), parent) {
}

// In this constructor `projects` means the parameter, which hides the static function of the same
// name.
AboutNerioView::AboutNerioView(const QList<AboutProject>& projects, QWidget* parent)
    : QWidget(parent)
    , m_heading(new TintedLabel(TextStyle::Title2, Tint::Primary, this))
    , m_introduction(new TintedLabel(TextStyle::Body, Tint::Secondary, this)) {
    m_heading->setFont(styleFont(TextStyle::Title2, QFont::DemiBold));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(m_heading);
    column->addWidget(m_introduction);
    column->addSpacing(8);
    for (const AboutProject& project : projects) {
        const std::optional<QUrl> url = projectUrl(project.address);
        if (!url)
            continue;
        auto* link = new ProjectLink(project, *url, this);
        m_links.append(link);
        column->addWidget(link);
    }
    // Takes up the height left over, so the rows stay together at the top of a tall page.
    column->addStretch(1);
    applyTexts();
}

// Leaves the rows out, because each ProjectLink translates its own texts in its own changeEvent().
void AboutNerioView::applyTexts() {
    m_heading->setText(localized(u"About Nerio"));
    m_introduction->setText(localized(u"Explore the Nerio family of projects"));
}

void AboutNerioView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        applyTexts();
    QWidget::changeEvent(event);
}

} // namespace nerio
