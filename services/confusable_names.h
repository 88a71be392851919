#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace nerio {

// Whether two names read alike, as Unicode's confusable detection judges it: a name written
// in another script's look-alike letters ("Аlice" with a Cyrillic А), in another
// normalization, or with characters that show nothing reads as the name it imitates.

// The form in which names that read alike are the same text: `name` without its
// default-ignorable code points, as the skeleton of ICU's spoof checker. Not for showing.
QString nameSkeleton(QStringView name);

// Whether `a` and `b` read alike: their skeletons are the same.
bool readAlike(QStringView a, QStringView b);

// Of a list of names, those that read alike with another name of the list: the people that
// must be told apart by their usernames. The skeletons of the list's names are kept, so that
// asking about them again (each time a row is painted) takes none anew. Safe to read from
// several threads.
class LookAlikeNames {
public:
    LookAlikeNames() = default;
    explicit LookAlikeNames(const QStringList& names);

    // Whether `name` reads alike one of the names that read alike in the list.
    bool contains(QStringView name) const;
    bool isEmpty() const { return m_skeletons.isEmpty(); }

    // The look-alikes of both lists (each judged within its own list).
    LookAlikeNames& operator+=(const LookAlikeNames& other);
    friend LookAlikeNames operator+(LookAlikeNames a, const LookAlikeNames& b) { return a += b; }
    // Whether both tell apart the same names.
    friend bool operator==(const LookAlikeNames& a, const LookAlikeNames& b) {
        return a.m_skeletons == b.m_skeletons;
    }

private:
    QSet<QString> m_skeletons;
    // The skeleton of each name of the list, by the name.
    QHash<QString, QString> m_listed;
};

} // namespace nerio
