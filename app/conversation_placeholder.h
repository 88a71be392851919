#pragma once

#include <QWidget>

class QLabel;

namespace nerio {

class Store;
class SymbolButton;

// Stands where the conversation view will be: the open conversation's name on the page and,
// in the compact layout, the back control that closes it.
class ConversationPlaceholder : public QWidget {
    Q_OBJECT

public:
    // `store` must outlive the view.
    ConversationPlaceholder(Store& store, bool compact, QWidget* parent = nullptr);

    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }

    QLabel* titleLabel() const { return m_title; }
    SymbolButton* backButton() const { return m_back; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void followConversation();
    void applyStyle();

    Store& m_store;
    bool m_compact;
    SymbolButton* m_back;
    QLabel* m_title;
};

} // namespace nerio
