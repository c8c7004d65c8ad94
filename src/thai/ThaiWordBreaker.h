#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

struct _ThBrk;

namespace ThaiReader {

// libthai's word breaker, with its dictionary: opened once, freed with its owner.
class TWordBreaker {
public:
    TWordBreaker();
    ~TWordBreaker();
    TWordBreaker(const TWordBreaker&) = delete;
    TWordBreaker& operator=(const TWordBreaker&) = delete;

    // Where libthai's words start in a run of Thai letters: one a letter and one for the end,
    // true at the start, at the end and where a word starts. Without a dictionary, the run is
    // one word.
    std::vector<bool> Boundaries(const QString& run) const;

private:
    struct TFree {
        void operator()(_ThBrk* breaker) const;
    };
    std::unique_ptr<_ThBrk, TFree> breaker_;
    mutable std::mutex mutex_; // libthai's breaker is not for two threads at once
};

} // namespace ThaiReader
