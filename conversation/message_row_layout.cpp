#include "message_row_layout.h"

#include "app/appearance.h"
#include "services/localization.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTextLayout>

#include <cmath>

namespace nerio {

namespace {

// Line breaks as the text layout understands them.
QString layoutText(QString text) {
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

QSize buttonSize(const QString& title, const QFont& font, const QWidget* widget) {
    QStyleOptionButton option;
    option.text = title;
    option.fontMetrics = QFontMetrics(font);
    const QSize text = option.fontMetrics.size(Qt::TextShowMnemonic, title);
    const QStyle* style = widget ? widget->style() : QApplication::style();
    return style->sizeFromContents(QStyle::CT_PushButton, &option, text + QSize(16, 4), widget);
}

} // namespace

MessageRowLayout::MessageRowLayout() = default;
MessageRowLayout::MessageRowLayout(MessageRowLayout&&) noexcept = default;
MessageRowLayout& MessageRowLayout::operator=(MessageRowLayout&&) noexcept = default;
MessageRowLayout::~MessageRowLayout() = default;

MessageRowLayout MessageRowLayout::forMessage(const ChatMessage& message, int width,
                                              const QFont& font) {
    MessageRowLayout layout;
    layout.m_font = font;
    layout.m_text = std::make_unique<QTextLayout>(layoutText(message.text), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.m_text->setTextOption(option);
    layout.m_text->setCacheEnabled(true);
    qreal y = 0;
    layout.m_text->beginLayout();
    for (QTextLine line = layout.m_text->createLine(); line.isValid();
         line = layout.m_text->createLine()) {
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.m_text->endLayout();
    layout.m_height = std::max(int(std::ceil(y)), QFontMetrics(font).height());
    return layout;
}

MessageRowLayout MessageRowLayout::forLoadEarlier(int width, const QFont& font) {
    MessageRowLayout layout;
    layout.m_font = font;
    layout.m_buttonTitle = localized(u"Load earlier messages");
    const QSize size = buttonSize(layout.m_buttonTitle, font, nullptr);
    layout.m_button = QRectF(QPointF((width - size.width()) / 2.0, 0), QSizeF(size));
    layout.m_height = size.height();
    return layout;
}

MessageRowLayout::Estimate::Estimate(int width, const QFont& font) {
    const QFontMetricsF metrics(font);
    m_charactersPerLine = std::max(1.0, std::floor(width / metrics.averageCharWidth()));
    m_lineSpacing = metrics.lineSpacing();
}

int MessageRowLayout::Estimate::height(const ChatMessage& message) const {
    const qreal lines = std::max<qreal>(1, std::ceil(message.text.size() / m_charactersPerLine));
    return int(std::ceil(lines * m_lineSpacing));
}

MessageRowLayout::Part MessageRowLayout::partAt(QPointF point) const {
    if (!m_button.isEmpty() && m_button.contains(point))
        return Part::LoadEarlierButton;
    return Part::None;
}

QRectF MessageRowLayout::partRect(Part part) const {
    return part == Part::LoadEarlierButton ? m_button : QRectF();
}

void MessageRowLayout::paint(QPainter& painter, QPointF origin, const QStyleOptionViewItem& option,
                             Part pressed) const {
    if (!m_button.isEmpty()) {
        QStyleOptionButton button;
        button.initFrom(option.widget);
        button.rect = m_button.translated(origin).toRect();
        button.text = m_buttonTitle;
        button.fontMetrics = QFontMetrics(m_font);
        button.palette = option.palette;
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        if (pressed == Part::LoadEarlierButton)
            button.state |= QStyle::State_Sunken;
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        painter.save();
        painter.setFont(m_font);
        style->drawControl(QStyle::CE_PushButton, &button, &painter, option.widget);
        painter.restore();
    }
    if (m_text) {
        painter.save();
        painter.setPen(primaryForeground(option.palette));
        m_text->draw(&painter, origin);
        painter.restore();
    }
}

} // namespace nerio
