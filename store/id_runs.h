#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace nerio {

// Entries ascending by id, at most one per id, kept in runs of neighbouring ids that copies
// share. Copying copies one pointer per run; a change copies only the run it lands in (when
// another copy still shares it). So a list copied for every publication and changed by a few
// entries at a time costs what changed and not what it holds, and two versions of it can be
// compared run by run: a run both hold is the same object, with the same entries.
//
// `IdOf` gives an entry's id: `qint64 IdOf{}(const Entry&)`.
template <typename Entry, typename IdOf> class IdRuns {
public:
    using Run = std::vector<Entry>;

    class const_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        const_iterator() = default;

        reference operator*() const { return (*m_runs)[m_run]->at(m_offset); }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (++m_offset == (*m_runs)[m_run]->size()) {
                ++m_run;
                m_offset = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        const_iterator& operator--() {
            if (m_offset == 0) {
                --m_run;
                m_offset = (*m_runs)[m_run]->size();
            }
            --m_offset;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator before = *this;
            --*this;
            return before;
        }
        bool operator==(const const_iterator& other) const {
            return m_run == other.m_run && m_offset == other.m_offset;
        }

        // Whether the entry is the first of its run. Two copies' iterators that both stand at
        // the start of the same run (the same object) see the same entries up to its end.
        bool startsRun() const { return m_offset == 0; }
        const Run& run() const { return *(*m_runs)[m_run]; }
        // To the first entry of the next run.
        void skipRun() {
            ++m_run;
            m_offset = 0;
        }

    private:
        friend class IdRuns;
        const_iterator(const std::vector<std::shared_ptr<Run>>* runs, std::size_t run,
                       std::size_t offset)
            : m_runs(runs)
            , m_run(run)
            , m_offset(offset) {}

        const std::vector<std::shared_ptr<Run>>* m_runs = nullptr;
        std::size_t m_run = 0;
        std::size_t m_offset = 0;
    };
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    qsizetype size() const noexcept { return m_size; }
    bool isEmpty() const noexcept { return m_size == 0; }

    const_iterator begin() const { return {&m_runs, 0, 0}; }
    const_iterator end() const { return {&m_runs, m_runs.size(), 0}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // The entry at `index` (0 to size() - 1).
    const Entry& at(qsizetype index) const {
        Q_ASSERT(index >= 0 && index < m_size);
        const auto run = std::upper_bound(m_starts.begin(), m_starts.end(), index) - 1;
        return (*m_runs[std::size_t(run - m_starts.begin())])[std::size_t(index - *run)];
    }
    const Entry& operator[](qsizetype index) const { return at(index); }
    const Entry& first() const { return m_runs.front()->front(); }
    const Entry& last() const { return m_runs.back()->back(); }

    const Entry* find(qint64 id) const {
        const qsizetype index = indexOf(id);
        return index < 0 ? nullptr : &at(index);
    }
    bool contains(qint64 id) const { return indexOf(id) >= 0; }
    // Where the entry with `id` stands; -1 when there is none.
    qsizetype indexOf(qint64 id) const {
        const qsizetype index = lowerBound(id);
        return index < m_size && IdOf{}(at(index)) == id ? index : -1;
    }
    // Where the first entry whose id is not below `id` stands; size() when there is none.
    qsizetype lowerBound(qint64 id) const {
        if (m_runs.empty())
            return 0;
        const std::size_t index = runFor(id);
        const Run& run = *m_runs[index];
        return m_starts[index] + qsizetype(positionIn(run, id) - run.begin());
    }
    std::optional<qint64> firstId() const {
        return isEmpty() ? std::nullopt : std::optional<qint64>(IdOf{}(first()));
    }
    std::optional<qint64> lastId() const {
        return isEmpty() ? std::nullopt : std::optional<qint64>(IdOf{}(last()));
    }

    // Puts `entry` under its id, in place of the entry stored there.
    void insertOrAssign(Entry entry) {
        const qint64 id = IdOf{}(entry);
        if (m_runs.empty()) {
            m_runs.push_back(std::make_shared<Run>());
            m_runs.back()->push_back(std::move(entry));
            m_starts.push_back(0);
            m_size = 1;
            return;
        }
        const std::size_t index = runFor(id);
        // A new last entry starts a run of its own when the last one is full, so that the runs
        // before it stay shared.
        if (index == m_runs.size() - 1 && IdOf{}(last()) < id &&
            m_runs.back()->size() >= longestRun) {
            m_runs.push_back(std::make_shared<Run>());
            m_runs.back()->push_back(std::move(entry));
            m_starts.push_back(m_size);
            ++m_size;
            return;
        }
        Run& run = own(index);
        const auto at = positionIn(run, id);
        if (at != run.end() && IdOf{}(*at) == id) {
            *at = std::move(entry);
            return;
        }
        run.insert(at, std::move(entry));
        ++m_size;
        if (run.size() > 2 * longestRun) {
            // Split in halves, so that a run never grows past twice the usual length.
            const auto middle = run.begin() + std::ptrdiff_t(run.size() / 2);
            auto upper = std::make_shared<Run>(std::make_move_iterator(middle),
                                               std::make_move_iterator(run.end()));
            run.erase(middle, run.end());
            m_runs.insert(m_runs.begin() + std::ptrdiff_t(index) + 1, std::move(upper));
            m_starts.insert(m_starts.begin() + std::ptrdiff_t(index) + 1, 0);
        }
        restartFrom(index);
    }

    // False when there was no entry with `id`.
    bool erase(qint64 id) {
        if (!contains(id))
            return false;
        const std::size_t index = runFor(id);
        Run& run = own(index);
        run.erase(positionIn(run, id));
        --m_size;
        if (run.empty()) {
            m_runs.erase(m_runs.begin() + std::ptrdiff_t(index));
            m_starts.erase(m_starts.begin() + std::ptrdiff_t(index));
        }
        restartFrom(index);
        return true;
    }

    // Calls `visit(entry)` for every entry, ascending by id.
    template <typename Visit> void forEach(Visit&& visit) const {
        for (const auto& run : m_runs) {
            for (const Entry& entry : *run)
                visit(entry);
        }
    }

    // The runs, in order: where two copies hold the same run (the same object), they hold
    // the same entries there.
    std::size_t runCount() const noexcept { return m_runs.size(); }
    const Run& run(std::size_t index) const { return *m_runs[index]; }

private:
    // Long enough that a copy of 50,000 entries copies few pointers, short enough that
    // changing one entry copies little.
    static constexpr std::size_t longestRun = 256;

    // Where `id` is or would go in `run`.
    template <typename AnyRun> static auto positionIn(AnyRun& run, qint64 id) {
        return std::lower_bound(run.begin(), run.end(), id, [](const Entry& entry, qint64 wanted) {
            return IdOf{}(entry) < wanted;
        });
    }

    // The run that holds `id`, or where it would go: the first run whose last id is not below
    // `id`; past every run, the last one.
    std::size_t runFor(qint64 id) const {
        const auto found = std::lower_bound(m_runs.begin(), m_runs.end(), id,
                                            [](const std::shared_ptr<Run>& run, qint64 wanted) {
                                                return IdOf{}(run->back()) < wanted;
                                            });
        if (found == m_runs.end())
            return m_runs.empty() ? 0 : m_runs.size() - 1;
        return std::size_t(found - m_runs.begin());
    }

    // The run at `index`, this copy's own.
    Run& own(std::size_t index) {
        std::shared_ptr<Run>& run = m_runs[index];
        if (run.use_count() > 1)
            run = std::make_shared<Run>(*run);
        return *run;
    }

    // The starts of the runs from `index` on, after the runs before it stayed as they were.
    void restartFrom(std::size_t index) {
        for (std::size_t at = index; at < m_runs.size(); ++at)
            m_starts[at] = at == 0 ? 0 : m_starts[at - 1] + qsizetype(m_runs[at - 1]->size());
    }

    // A run that another copy shares is never changed in place.
    std::vector<std::shared_ptr<Run>> m_runs;
    std::vector<qsizetype> m_starts; // the index of each run's first entry
    qsizetype m_size = 0;
};

} // namespace nerio
