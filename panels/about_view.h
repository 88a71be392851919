#pragma once

#include "panel_style.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace nerio {

// One of the maker's web projects that the About page links to.
struct AboutProject {
    QString title;    // shown as written, never translated; unique within the list
    QString subtitle; // an English text key
    QString address;  // the web address the row opens
    QString symbol;   // the bundled symbol of the row's icon tile
};

// One project as a link row: its icon tile, title and subtitle, and an arrow at the trailing
// edge. A click opens the address in the default browser.
class ProjectLink : public RowButton {
    Q_OBJECT

public:
    ProjectLink(AboutProject project, QUrl url, QWidget* parent = nullptr);

    const AboutProject& project() const { return m_project; }
    QUrl url() const { return m_url; }
    QLabel* subtitleLabel() const { return m_subtitle; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    void applyColors();

    AboutProject m_project;
    QUrl m_url;
    QLabel* m_subtitle;
};

// The About page of the settings: a heading, a one-line introduction and one link row per
// project of a fixed list. It reads no store state and sends no request.
class AboutNerioView : public QWidget {
    Q_OBJECT

public:
    // The projects built into the application, in the order they are shown.
    static const QList<AboutProject>& projects();

    // The address of a project, or nothing when it does not parse as an absolute URL (such a
    // project gets no row).
    static std::optional<QUrl> projectUrl(const QString& address);

    // With the built-in list.
    explicit AboutNerioView(QWidget* parent = nullptr);
    // With another list.
    explicit AboutNerioView(const QList<AboutProject>& projects, QWidget* parent = nullptr);

    QLabel* headingLabel() const { return m_heading; }
    QLabel* introductionLabel() const { return m_introduction; }
    QList<ProjectLink*> links() const { return m_links; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();

    QLabel* m_heading;
    QLabel* m_introduction;
    QList<ProjectLink*> m_links;
};

} // namespace nerio
