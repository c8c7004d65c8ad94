/*
 * Numbers tickets in issue order from one queue shared by the whole process, and lets each ticket
 * through once every lower number has finished. Every waiter blocks on one condition variable, and
 * each Finish wakes them all.
 */
#include "calling/AnnouncementQueue.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable turn;
    std::uint64_t issued = 0;
    std::uint64_t serving = 0;         // the lowest ticket not yet finished
    std::set<std::uint64_t> doneEarly; // finished before their turn came
};

Queue& TheQueue() {
    static Queue queue;
    return queue;
}

} // namespace

TAnnouncementTicket::TAnnouncementTicket() {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    number_ = q.issued++;
}

TAnnouncementTicket::~TAnnouncementTicket() {
    Finish();
}

bool TAnnouncementTicket::IsMyTurn() const {
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    return q.serving == number_;
}

void TAnnouncementTicket::WaitForTurn() const {
    Queue& q = TheQueue();
    std::unique_lock lock(q.mutex);
    q.turn.wait(lock, [&] { return q.serving == number_; });
}

void TAnnouncementTicket::Finish() {
    if (finished_.exchange(true)) {
        return;
    }
    Queue& q = TheQueue();
    {
        std::lock_guard lock(q.mutex);
        q.doneEarly.insert(number_);
        // Tickets 0, 1 and 2, with 2 finished first: doneEarly is {2} and serving stays 0. When 0
        // finishes, serving becomes 1 and stops there. When 1 finishes later, it clears 1 and 2
        // and leaves serving at 3.
        while (q.doneEarly.erase(q.serving) > 0) {
            ++q.serving;
        }
    }
    q.turn.notify_all();
}
