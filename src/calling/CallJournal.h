#pragma once

#include "calling/CallLog.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QLockFile;

// The call log's file of rows not yet written, one file per desk name in a folder, so that a
// desk killed or cut off at any moment starts again with exactly the rows it still has to write.
//
// A row is in the file before anything is sent for it. Before its insert is sent the file marks
// it sent, with the highest id read just before (its floor), and that mark is on disk before
// Sending returns. Once the insert is committed the row leaves the file. So a row the file shows
// as not sent was surely never sent, and one shown as sent is in the table above its floor, or
// nowhere.
//
// Each write of the file is whole: a temporary file, fsync, rename, fsync of the folder. A
// thread of the journal's own writes it, so adding a row never waits for the disk.
//
// A lock file keeps a second process with the same desk name off the file: that one keeps its
// rows in memory only, and says so.
class TCallJournal {
public:
    struct TEntry {
        quint64 seq = 0; // the row's number in this run
        TCallLogRow row;
        bool sent = false;    // an insert of it may have reached the server
        qulonglong floor = 0; // the highest id read just before that insert
        qint64 sentAtMs = 0;  // when, by the desk's clock
    };

    // The file of the desk's rows in folder: its name made safe, and a short hash of it, so two
    // names that read alike as file names keep files apart.
    static QString PathFor(const QString& folder, const QString& desk);
    // Where the earlier version kept the rows of every desk of a folder in one file.
    static QString SharedPath(const QString& folder);

    // Takes the desk's file in folder, and the shared file of the earlier version if one is
    // there, and reads the rows they hold; they are numbered from firstSeq on.
    TCallJournal(const QString& folder, const QString& desk, quint64 firstSeq);
    ~TCallJournal();
    TCallJournal(const TCallJournal&) = delete;
    TCallJournal& operator=(const TCallJournal&) = delete;

    const QString& Path() const { return path_; }
    // False while another process of the same desk name holds the file.
    bool OnDisk() const { return locked_ != nullptr; }
    // What the operator should be told once about the file; empty when nothing.
    QString TakeNotice();
    // The rows left by earlier runs, in the order made.
    std::vector<TEntry> Earlier() const;

    // None of these waits for the disk, Sending apart. Rows the journal does not hold are
    // ignored.
    void Append(quint64 seq, const TCallLogRow& row);
    // Marks the row sent with its floor; returns once that is on disk (or its write failed).
    // False once closed: nothing more may be sent.
    bool Sending(quint64 seq, qulonglong floor);
    // The row's insert failed in a way that surely wrote nothing.
    void NotSent(quint64 seq);
    void Written(quint64 seq);

    // Writes what changed, stops the writer and lets the file go. Later changes are not written.
    void Close();

private:
    void Load();
    void Take(const QString& file);
    void Changed(std::unique_lock<std::mutex>& lock);
    void WriteLoop();

    QString folder_;
    QString path_;
    std::unique_ptr<QLockFile> locked_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable written_;
    std::deque<TEntry> entries_;
    std::vector<TEntry> earlier_;
    quint64 nextSeq_;
    quint64 generation_ = 0;     // of entries_
    quint64 diskGeneration_ = 0; // the last one the writer finished with
    bool closed_ = false;
    bool failedOnce_ = false;
    QString notice_;
    std::thread writer_;
};
