#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class TCallJournal;
class TDbSession;

// The [BOARD] keys the desk reads from the settings file.
struct TCallLogSettings {
    bool logCalls = false; // "log_calls" = 1: each announcement becomes a row of varnel_call
    QString desk;          // "desk": the desk's name in the log; the host name when empty
};

// The [BOARD] keys of a settings file; missing keys take their defaults. Throws EVarnelError
// when the file is there but cannot be read.
TCallLogSettings CallLogSettingsFromSettings(const QString& settingsFile);

// One announcement as the waiting-room board shows it. No name: the board reads it by the HN.
struct TCallLogRow {
    QString desk;
    QString servicePoint;
    bool byNumber = false; // said 'number' (with the number as said) or 'name'
    QString number;
    QString vn;
    QString hn;
    // When the call was made, by the desk's clock (ms since the epoch); Add sets it when 0. A row
    // written late is dated back by its age on the server's clock, so the board shows it at the
    // time it was called and does not speak it as a new call.
    qint64 madeAtMs = 0;
    // The call's number in the diagnostics log (this run's counter); 0 for a row of an earlier
    // run. Not written to the table or the journal.
    quint64 call = 0;
};

// The call log: announcements written to the table varnel_call, in the order they were made,
// on a database session of its own, so a slow or failing write never holds up a lookup or a
// call. Nothing here waits for the database.
//
// Rows wait, in order, until they are written: one at a time, the next only once the one before
// is in. A write that failed is tried again after a while and on the next call. A write whose
// answer was lost with its connection may or may not have been committed: before it is sent
// again, the log looks for it (the same values, from this desk, with an id above the highest id
// read just before it was sent), once the server has had time to finish or give up the first
// try (its lock waits are bounded on that session). So no row is lost and none is written
// twice, as long as no other desk writes under the same desk name.
//
// With a journal (SetJournal), the rows waiting are also in a file of the desk's own
// (TCallJournal), kept in step with every write, so a desk killed or cut off at any point starts
// again with exactly the rows not yet written, each sent one marked with the highest id read
// before it.
//
// Lives on the user-interface thread.
class TCallLog : public QObject {
public:
    // main is the session whose connection settings the log's own session copies before each
    // write. settings is asked on the user-interface thread for every call.
    TCallLog(TDbSession& main, std::function<TCallLogSettings()> settings,
             QObject* parent = nullptr);
    ~TCallLog() override;

    // The settings calls are logged with now.
    TCallLogSettings Settings() const { return settings_(); }

    // Keeps the rows waiting in the desk's own file in folder (TCallJournal::PathFor), from now
    // on, and queues the rows the file holds from an earlier run ahead of any new one. Once a
    // run; an empty folder keeps none.
    void SetJournal(const QString& folder, const QString& desk);
    // The same, once there is something to keep: at once when calls are logged or an earlier
    // run left rows there, else with the first row queued (logging turned on while the desk
    // runs). A desk that logs no calls keeps no file.
    void SetJournalWhenNeeded(const QString& folder, const QString& desk);

    // Queues a row and writes what waits.
    void Add(const TCallLogRow& row);
    // Rows not yet written.
    int Waiting() const { return int(rows_.size()); }
    // The status bar's line while rows wait; empty when none do.
    QString StatusText() const;

    // How long the log waits after a write whose answer was lost before it looks for that
    // write; for tests.
    static std::chrono::milliseconds SetSettleTime(std::chrono::milliseconds settle);

    // Called whenever the number of rows waiting has changed.
    void OnWaitingChanged(std::function<void(int waiting)> changed) {
        waitingChanged_ = std::move(changed);
    }
    // Called once with what the operator should read about the journal's file: a file that
    // could not be read and where it was kept, another desk of the same name, a failed write.
    void OnNotice(std::function<void(const QString& text)> notice) { notice_ = std::move(notice); }

private:
    struct TWaitingRow {
        quint64 seq = 0;
        TCallLogRow row;
        // The answer of a write of this row was lost: it may be in the table, with an id above
        // floor. Sent no sooner than unsureSince plus the settle time.
        bool unsure = false;
        qulonglong floor = 0;
        std::chrono::steady_clock::time_point unsureSince;
        // For the diagnostics log: when it was queued, the writes of it that failed, and whether
        // it waited behind a write that failed.
        std::chrono::steady_clock::time_point queuedAt;
        int failures = 0;
        bool delayed = false;
    };
    struct TOutcome;
    struct TAlive;

    void Flush();
    void Written(const TOutcome& outcome);
    void Notify();

    TDbSession& main_;
    std::function<TCallLogSettings()> settings_;
    std::unique_ptr<TDbSession> session_;
    std::deque<TWaitingRow> rows_;
    bool writing_ = false;
    QTimer retry_;
    std::function<void(int)> waitingChanged_;
    std::function<void(const QString&)> notice_;
    std::shared_ptr<TAlive> alive_;
    std::shared_ptr<TCallJournal> journal_; // shared with the session's thread
    quint64 nextSeq_ = 1;
    QString journalFolder_, journalDesk_; // where the journal goes once it is needed
};
