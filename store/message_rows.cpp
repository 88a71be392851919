#include "message_rows.h"

#include <algorithm>

namespace nerio {

namespace {

// Long enough that a copy of 50,000 rows copies few pointers, short enough that changing one
// row copies little.
constexpr std::size_t longestRun = 256;

// Where `id` is or would go in `run`.
template <typename Run> auto positionIn(Run& run, qint64 id) {
    return std::lower_bound(
        run.begin(), run.end(), id,
        [](const std::pair<qint64, Row>& entry, qint64 wanted) { return entry.first < wanted; });
}

} // namespace

std::size_t MessageRows::runFor(qint64 id) const {
    // The first run whose last id is not below `id`; past every run, the last one.
    const auto found = std::lower_bound(
        m_runs.begin(), m_runs.end(), id,
        [](const std::shared_ptr<Run>& run, qint64 wanted) { return run->back().first < wanted; });
    if (found == m_runs.end())
        return m_runs.empty() ? 0 : m_runs.size() - 1;
    return std::size_t(found - m_runs.begin());
}

const Row* MessageRows::find(qint64 id) const {
    if (m_runs.empty())
        return nullptr;
    const Run& run = *m_runs[runFor(id)];
    const auto found = positionIn(run, id);
    return found != run.end() && found->first == id ? &found->second : nullptr;
}

std::optional<qint64> MessageRows::firstId() const {
    if (m_runs.empty())
        return std::nullopt;
    return m_runs.front()->front().first;
}

std::optional<qint64> MessageRows::lastId() const {
    if (m_runs.empty())
        return std::nullopt;
    return m_runs.back()->back().first;
}

MessageRows::Run& MessageRows::own(std::size_t index) {
    std::shared_ptr<Run>& run = m_runs[index];
    if (run.use_count() > 1)
        run = std::make_shared<Run>(*run);
    return *run;
}

void MessageRows::insertOrAssign(qint64 id, const Row& row) {
    changed();
    if (m_runs.empty()) {
        m_runs.push_back(std::make_shared<Run>(Run{{id, row}}));
        m_size = 1;
        return;
    }
    const std::size_t index = runFor(id);
    // A new newest row starts a run of its own when the last one is full, so that the runs
    // before it stay shared.
    if (index == m_runs.size() - 1 && m_runs.back()->back().first < id &&
        m_runs.back()->size() >= longestRun) {
        m_runs.push_back(std::make_shared<Run>(Run{{id, row}}));
        ++m_size;
        return;
    }
    Run& run = own(index);
    const auto at = positionIn(run, id);
    if (at != run.end() && at->first == id) {
        at->second = row;
        return;
    }
    run.insert(at, {id, row});
    ++m_size;
    if (run.size() > 2 * longestRun) {
        // Split in halves, so that a run never grows past twice the usual length.
        const auto middle = run.begin() + std::ptrdiff_t(run.size() / 2);
        auto upper = std::make_shared<Run>(
            Run(std::make_move_iterator(middle), std::make_move_iterator(run.end())));
        run.erase(middle, run.end());
        m_runs.insert(m_runs.begin() + std::ptrdiff_t(index) + 1, std::move(upper));
    }
}

bool MessageRows::erase(qint64 id) {
    if (!find(id))
        return false;
    changed();
    const std::size_t index = runFor(id);
    Run& run = own(index);
    run.erase(positionIn(run, id));
    --m_size;
    if (run.empty())
        m_runs.erase(m_runs.begin() + std::ptrdiff_t(index));
    return true;
}

void MessageRows::changed() {
    // A listing nobody else holds and nobody made yet serves the new version as well.
    if (!m_listing || m_listing.use_count() > 1 || m_listing->filled)
        m_listing = std::make_shared<Listing>();
}

QList<Row> MessageRows::list() const {
    if (!m_listing)
        return {}; // never held a row
    std::call_once(m_listing->made, [this] {
        m_listing->rows.reserve(m_size);
        forEach([this](qint64, const Row& row) { m_listing->rows.append(row); });
        m_listing->filled = true;
    });
    return m_listing->rows;
}

} // namespace nerio
