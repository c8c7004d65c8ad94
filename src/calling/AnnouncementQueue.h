#pragma once

#include <atomic>
#include <cstdint>

// Announcements speak strictly in the order the calls were made, one after another, even when
// a later call reaches its speech first. Each call takes a ticket when it is made; its speech
// waits for its turn, and the ticket gives the turn on when the call has finished or is given
// up (the ticket's end).
class TAnnouncementTicket {
public:
    TAnnouncementTicket();
    ~TAnnouncementTicket();
    TAnnouncementTicket(const TAnnouncementTicket&) = delete;
    TAnnouncementTicket& operator=(const TAnnouncementTicket&) = delete;

    // Every earlier call has finished.
    bool IsMyTurn() const;
    // Blocks until every earlier call has finished. Call it off the user-interface thread.
    void WaitForTurn() const;
    // This call is finished; the next one may speak. Later calls of Finish do nothing. May be
    // called from the speaking thread.
    void Finish();

private:
    std::uint64_t number_;
    std::atomic<bool> finished_{false};
};
