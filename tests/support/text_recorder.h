#pragma once

#include "services/visible_text.h"

#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

#include <algorithm>
#include <utility>

namespace nerio::test {

// A device that keeps what is drawn on it as text: each run of glyphs where it starts and in
// which direction it reads. Everything else drawn on it is dropped.
class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size)
        : m_size(size) {}

    QPaintEngine* paintEngine() const override { return &m_engine; }

    // `text` as a painter in `direction` draws it on one line, from left to right, without
    // direction controls.
    static QString shownLeftToRight(const QString& text, Qt::LayoutDirection direction) {
        TextRecorder recorder(QSize(4000, 100));
        QPainter painter(&recorder);
        painter.setLayoutDirection(direction);
        painter.drawText(QRect(0, 0, 4000, 100), Qt::AlignLeading | Qt::TextSingleLine, text);
        painter.end();
        return recorder.leftToRight();
    }

    // The characters drawn, line by line from the top, each line from left to right, without
    // direction controls.
    QString leftToRight() const {
        QList<Run> runs = m_engine.runs;
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
            return std::pair(a.position.y(), a.position.x()) <
                   std::pair(b.position.y(), b.position.x());
        });
        QString shown;
        for (const Run& run : std::as_const(runs)) {
            QString text = run.text;
            if (run.rightToLeft)
                std::reverse(text.begin(), text.end());
            shown += text;
        }
        shown.removeIf([](QChar c) { return isDirectionControl(c.unicode()); });
        return shown;
    }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    struct Run {
        QPointF position;
        QString text;
        bool rightToLeft;
    };

    class Engine : public QPaintEngine {
    public:
        Engine()
            : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        Type type() const override { return User; }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&,
                       Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawTextItem(const QPointF& position, const QTextItem& item) override {
            runs.append(
                {position, item.text(), item.renderFlags().testFlag(QTextItem::RightToLeft)});
        }

        QList<Run> runs;
    };

    QSize m_size;
    mutable Engine m_engine;
};

} // namespace nerio::test
