#pragma once

#include "data/ClientDataSet.h"
#include "data/DataPacket.h"
#include "data/DbSession.h"
#include "data/ProgramState.h"
#include "data/SqlText.h"

#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>

#include <memory>

// Held by QueryMainData for its whole call; re-entrant, so handlers that run nested inside a
// query (the helpers let pending events run) may query again.
extern QRecursiveMutex QueryLock;

// The data module: every session to the hospital database and the helpers through which the
// windows read and write it.
//
// Statements are fixed text in which string literals are written between double quotes (see
// NormalizeQuotes). Values never go into that text: a '?' stands where each value goes and
// the values are passed beside it, e.g.
//     dm.QueryMainValue("select hn from ovst where vn=?", {vn})
// and the server receives: select hn from ovst where vn='680318000012'
class TDSDM : public QObject {
public:
    explicit TDSDM(QObject* parent = nullptr);
    ~TDSDM() override;

    // Sessions: main, search, counter and the separate image server.
    TDbSession& DSDBConnection() { return *DSDBConnection_; }
    TDbSession& brenk_Connection() { return *brenk_Connection_; }
    TDbSession& UniConnection_brenk() { return UniConnection_brenk_; }
    TDbSession& ImageServer_hos() { return ImageServer_hos_; }

    QString brenk_ini_file; // full path of the settings file
    // Number of digits of an HN: from the settings file's hn_length, until the start-up chain
    // replaces it with the hospital's "hn_digit" system variable.
    int HnLength = 0;
    QString hn_length;   // the settings key hn_length
    QString url_api;     // the settings key url_api
    TClientDataSet fcds; // scratch table for callers
    // The values of the whole run (hospital code, current patient, version, MOPH token), kept
    // here as the data module lives as long as the program.
    TProgramState State;

    // Reads the settings file and configures and opens the main, search and counter sessions.
    void CheckConnection_brenk();
    // Character set of the counter session, then makes sure the main session is open.
    void CheckConnection();

    // A query fills result with the complete result set; a write statement leaves it as it is.
    void QueryMainData(const QString& statement, TDataPacket& result,
                       const QVariantList& values = {});
    // First column of the first row; null when there is no row or the value is NULL.
    QVariant QueryMainValue(const QString& statement, const QVariantList& values = {});
    // Several reads in one go on the main session, events let run once before them: reads
    // runs on the session's thread and asks its values through the batch it is handed, in
    // order (a later read may use an earlier value). For lookups whose statements follow one
    // another at once.
    class TReads {
    public:
        explicit TReads(TDbSession::TBatch& batch) : batch_(batch) {}
        // As QueryMainValue.
        QVariant Value(const QString& statement, const QVariantList& values = {});

    private:
        TDbSession::TBatch& batch_;
    };
    void QueryMainReads(const std::function<void(TReads&)>& reads);
    // Writes the changes made to the result of statement; returns the number of rows that
    // could not be written.
    int ApplyMainDelta(const TChangePacket& changes, const QString& statement,
                       const QVariantList& values = {});
    // Why the last ApplyMainDelta left rows unwritten (the database's text), empty when none.
    const QString& LastApplyError() const { return lastApplyError_; }
    // The next value of a named counter in table serial, under a table lock.
    int NextSerialNumber(const QString& name);
    // The value of a system variable; a missing name gains its row in sys_var and reads "".
    QString ReadSystemVariable(const QString& name);

private:
    int ApplyOnSession(TDbSession& session, const TChangePacket& changes, const QString& statement,
                       const QVariantList& values);

    QString lastApplyError_;
    std::unique_ptr<TDbSession> DSDBConnection_;
    std::unique_ptr<TDbSession> brenk_Connection_;
    TDbSession UniConnection_brenk_{QStringLiteral("UniConnection_brenk")};
    TDbSession ImageServer_hos_{QStringLiteral("ImageServer_hos")};
};
