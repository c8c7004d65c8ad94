/*
 * Wraps libthai's word breaker. The constructor opens it with a null dictionary path, and TFree
 * frees it with th_brk_delete. Boundaries copies a run into libthai's wide characters, asks for
 * break positions while holding the mutex, and marks each position that falls inside the run.
 */
#include "thai/ThaiWordBreaker.h"

#include <thai/thbrk.h>
#include <thai/thwbrk.h>

namespace ThaiReader {

void TWordBreaker::TFree::operator()(_ThBrk* breaker) const {
    th_brk_delete(breaker);
}

TWordBreaker::TWordBreaker() : breaker_(th_brk_new(nullptr)) {}

TWordBreaker::~TWordBreaker() = default;

std::vector<bool> TWordBreaker::Boundaries(const QString& run) const {
    std::vector<bool> boundaries(size_t(run.size()) + 1, false);
    boundaries.front() = boundaries.back() = true;
    if (!breaker_) {
        return boundaries;
    }
    // The extra trailing zero ends the string for libthai.
    std::vector<thwchar_t> wide(size_t(run.size()) + 1, 0);
    for (qsizetype i = 0; i < run.size(); ++i) {
        wide[size_t(i)] = thwchar_t(run[i].unicode());
    }
    std::vector<int> breaks(size_t(run.size()) + 1);
    int count = 0;
    {
        std::lock_guard lock(mutex_);
        count = th_brk_wc_find_breaks(breaker_.get(), wide.data(), breaks.data(), breaks.size());
    }
    for (int k = 0; k < count; ++k) {
        // Positions 0 and the run's length are already marked, and anything outside the run is
        // skipped. For example, a run of 6 letters with breaks {3, 6} gives true at 0, 3 and 6.
        if (breaks[size_t(k)] > 0 && breaks[size_t(k)] < run.size()) {
            boundaries[size_t(breaks[size_t(k)])] = true;
        }
    }
    return boundaries;
}

} // namespace ThaiReader
