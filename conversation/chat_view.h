#pragma once

#include "controls/appearance.h"
#include "controls/screen_dependencies.h"
#include "chat_info_sheet.h"
#include "message_content.h"

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace nerio {

class ChatHeader;
class MessageList;
class MessageMenu;
class Store;

// The screen of the selected conversation: the header, the message list and, below it, the
// composer area. It follows Store::selected by itself and stays in place while the selection
// moves from one conversation to another. It presents the info sheet and the location sheet.
class ChatView : public QWidget {
    Q_OBJECT

public:
    ChatView(Store& store, ScreenDependencies screens, bool compact, QWidget* parent = nullptr);
    ~ChatView() override;

    // Compact: the header shows the back button.
    void setCompact(bool compact);
    bool compact() const { return m_compact; }

    // The conversation's title: its own, else its other members' names.
    QString title() const;
    bool groupChat() const;

    // Opens a call window for the direct conversation ("audio" or "video"); nothing for a
    // group, without a selection or while signed out.
    void placeCall(const QString& kind);

    // The info sheet: shown while showInfo() is true, a window-modal sheet.
    void setShowInfo(bool shown);
    bool showInfo() const { return m_infoSheet != nullptr; }
    ChatInfoSheet* infoSheet() const { return m_infoSheet; }

    // The location sheet. Its picker is made by the factory, anew each time the sheet opens,
    // with the function that sends a chosen position (latitude, longitude in degrees).
    using LocationSend = std::function<void(double latitude, double longitude)>;
    using LocationPickerFactory = std::function<QDialog*(QWidget* parent, LocationSend send)>;
    void setLocationPickerFactory(LocationPickerFactory factory);
    void setShowLocation(bool shown);
    bool showLocation() const { return m_locationSheet != nullptr; }
    // Closes the location sheet, then sends the position with the composer's draft text and
    // pending files to the selected conversation.
    void sendLocation(double latitude, double longitude);

    // The composer below the message list. The view takes ownership; a composer installed
    // before is deleted.
    void setComposer(QWidget* composer);
    QWidget* composer() const { return m_composer; }
    // Puts the caret where the person writes next: the composer's text field.
    void focusComposer();

    // Readers of messages and attachments that the rows, the composer and the media panel
    // share.
    static std::optional<LocationReading> locationMessage(const QString& text);
    static QString copyableText(const ChatMessage& message);
    static bool voiceFile(const Row& file);
    static bool imageFile(const Row& file);

    // The message menu: the message whose popover is open, the messages picked with Select.
    std::optional<qint64> menuMessage() const;
    const QSet<qint64>& selectedMessages() const;
    MessageMenu& messageMenu() const { return *m_menu; }

    ChatHeader& header() const { return *m_header; }
    MessageList& messageList() const { return *m_messages; }

private:
    void connectMessageMenu();

    Store& m_store;
    ScreenDependencies m_screens;
    bool m_compact;
    ChatHeader* m_header;
    MessageList* m_messages;
    MessageMenu* m_menu;
    QWidget* m_composerArea;
    QVBoxLayout* m_composerLayout;
    QPointer<QWidget> m_composer;
    QPointer<ChatInfoSheet> m_infoSheet;
    QPointer<QDialog> m_locationSheet;
    LocationPickerFactory m_locationPicker;
};

} // namespace nerio
