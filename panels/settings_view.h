#pragma once

#include "confirmation.h"
#include "panel_style.h"

#include "services/row.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace nerio {

class ProfilePage;
class Store;
class SymbolView;

// One row of the settings page list: the page's title and a chevron, on the selection colour
// while highlighted.
class PageRow : public RowButton {
    Q_OBJECT

public:
    // `title` is the page's English title, shown through localized().
    explicit PageRow(QString title, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    QLabel* label() const { return m_label; }

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QString m_title;
    QLabel* m_label;
    SymbolView* m_chevron;
    bool m_highlighted = false;
};

// The panel of the "Settings" section: the list of its eight pages, ending with "Sign out",
// beside the current page. Below 620 units of its own width it shows one of the two at a time,
// the page with a back control. Each visit (the panel coming on screen again after it was
// hidden) starts on "My account", on the list when compact, with the profile fields filled
// afresh from the signed-in user.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int compactBelow = 620;

    // The pages' English titles, in the order of the list.
    static const QStringList& pages();

    // `store` must outlive the panel.
    explicit SettingsView(Store& store, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The English title of the current page.
    const QString& page() const { return m_page; }
    // Shows `title` as the current page; the detail stays or becomes the list as it was.
    void setPage(const QString& title);
    // What a page row does: the page becomes current and the detail is shown.
    void choosePage(const QString& title);
    // What the back control does: the compact panel shows the list again.
    void goBack();

    bool isCompact() const { return m_compact; }
    // Whether the compact panel shows the page instead of the list.
    bool showsDetail() const { return m_showDetail; }

    // Asks "Sign out?"; signing out goes through the store.
    void confirmSignOut();
    // Asks "Revoke this device?" for `device`.
    void confirmRevoke(const Row& device);
    const std::optional<Row>& deviceToRevoke() const { return m_deviceToRevoke; }
    // The open confirmation, else null.
    Confirmation* confirmation() const { return m_confirmation; }

    // The parts, for the tests.
    QWidget* pageList() const { return m_list; }
    QWidget* divider() const { return m_divider; }
    QScrollArea* pageDetail() const { return m_detail; }
    QList<PageRow*> pageRows() const { return m_rows; }
    PageRow* pageRow(const QString& title) const;
    QAbstractButton* signOutRow() const { return m_signOut; }
    QAbstractButton* backButton() const;
    ProfilePage* profile() const { return m_profile; }
    // The content of the current page: the profile page, or the page made for it.
    QWidget* pageContent() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void startVisit();
    void updateLayout();
    void showPage();
    QWidget* makeContent(const QString& page);
    void applyTexts();
    void applyColors();

    Store& m_store;
    QString m_page;
    bool m_showDetail = false;
    bool m_compact = false;
    bool m_newVisit = true;
    std::optional<Row> m_deviceToRevoke;
    QPointer<Confirmation> m_confirmation;

    QWidget* m_list;
    QVBoxLayout* m_listLayout;
    QList<PageRow*> m_rows;
    RowButton* m_signOut;
    QLabel* m_signOutLabel;
    QWidget* m_divider;
    QScrollArea* m_detail;
    QVBoxLayout* m_detailColumn;
    RowButton* m_back;
    SymbolView* m_backGlyph;
    ProfilePage* m_profile;
    QPointer<QWidget> m_content;
};

} // namespace nerio
