#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;

namespace nerio {

class Avatar;
class Store;

// A round button holding one symbol on the chip colour of the conversation screen.
class ChipButton final : public QAbstractButton {
    Q_OBJECT

public:
    ChipButton(QString symbol, qreal glyphSize, int diameter, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_glyphSize;
    int m_diameter;
};

// The top of the conversation screen: the back button (compact layout only), the
// conversation's avatar with the online dot, the title and presence line, the call buttons
// of direct conversations and the info button. It follows the store by itself.
class ChatHeader final : public QWidget {
    Q_OBJECT

public:
    ChatHeader(Store& store, bool compact, QWidget* parent = nullptr);

    void setCompact(bool compact);

    QAbstractButton* backButton() const { return m_back; }
    Avatar* avatar() const { return m_avatar; }
    QWidget* onlineDot() const { return m_dot; }
    QLabel* titleLabel() const { return m_title; }
    // The title as shown before it is shortened to fit.
    QString titleText() const;
    QLabel* presenceLabel() const { return m_presence; }
    QAbstractButton* voiceCallButton() const { return m_voiceCall; }
    QAbstractButton* videoCallButton() const { return m_videoCall; }
    QAbstractButton* infoButton() const { return m_info; }
    // The title block, whose whole rectangle opens the info sheet.
    QWidget* titleBlock() const { return m_titleBlock; }

signals:
    // A click on the avatar or the title block.
    void infoRequested();
    // The info button.
    void infoToggled();
    // A call button: "audio" or "video".
    void callRequested(const QString& kind);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void applyColors();
    void followDirection();

    Store& m_store;
    ChipButton* m_back;
    QWidget* m_avatarBox;
    Avatar* m_avatar;
    QWidget* m_dot;
    QWidget* m_titleBlock;
    QLabel* m_title;
    QLabel* m_presence;
    ChipButton* m_voiceCall;
    ChipButton* m_videoCall;
    ChipButton* m_info;
};

} // namespace nerio
