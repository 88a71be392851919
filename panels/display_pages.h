#pragma once

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;

namespace nerio {

class AppSettings;
class SegmentedControl;

// The "Appearance" page: System, Light or Dark, written into the "appearance" setting at once.
// A stored value other than these selects no segment.
class AppearancePage : public QWidget {
    Q_OBJECT

public:
    // The setting's values, in the order of the segments.
    static const QStringList& values();

    // `settings` must outlive the page.
    explicit AppearancePage(AppSettings& settings, QWidget* parent = nullptr);

    SegmentedControl* picker() const { return m_picker; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    void follow();

    AppSettings& m_settings;
    SegmentedControl* m_picker;
};

// The "Language" page: the interface languages by their own names, written into the
// "language" setting at once, and a note on untranslated texts. A stored code outside the list
// chooses no entry.
class LanguagePage : public QWidget {
    Q_OBJECT

public:
    // `settings` must outlive the page.
    explicit LanguagePage(AppSettings& settings, QWidget* parent = nullptr);

    QComboBox* picker() const { return m_picker; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTexts();
    void follow();

    AppSettings& m_settings;
    QComboBox* m_picker;
    QLabel* m_note;
};

} // namespace nerio
