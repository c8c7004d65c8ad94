#include "data/DSDMu.h"

#include "data/ConnectionSettings.h"
#include "platform/Convert.h"
#include "platform/Errors.h"
#include "platform/Report.h"
#include "platform/UiLoop.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>

QRecursiveMutex QueryLock;

namespace {

// Lets timers, input and painting that are due run before a statement goes out.
void ProcessPendingEvents() {
    UiLoop::LetEventsRun();
}

// The random number that names one call's query and provider objects ("Q" and "P" + it).
QString CallNumber(int bound) {
    return QString::number(QRandomGenerator::global()->bounded(bound));
}

// A statement on one session, made for one call.
class TQuery : public QObject {
public:
    TQuery(const QString& name, TDbSession& session) : session_(session) { setObjectName(name); }

    QString SQL;
    QVariantList Params;

    void ExecSQL() { session_.Execute(SQL, Params); }
    void Open() {
        session_.Execute(SQL, Params, &result_);
        active_ = true;
    }
    void Close() {
        result_.Clear();
        active_ = false;
    }
    bool Active() const { return active_; }
    const TDataPacket& Result() const { return result_; }
    TDataPacket TakeResult() {
        active_ = false;
        return std::move(result_);
    }
    TDbSession& Session() { return session_; }

private:
    TDbSession& session_;
    TDataPacket result_;
    bool active_ = false;
};

// Hands a query's result out as a data packet and writes change packets back to its table.
class TProvider : public QObject {
public:
    explicit TProvider(const QString& name) { setObjectName(name); }

    TQuery* DataSet = nullptr;
    // Second way of writing: through the reopened result, each edited row located by all of
    // its original values.
    bool ResolveToDataSet = false;
    QString LastError;

    TDataPacket GetData() {
        DataSet->Open();
        return DataSet->TakeResult();
    }

    // Applies the rows not yet written; marks each written row. Returns the rows that failed.
    int ApplyUpdates(const TChangePacket& changes, QList<bool>& written) {
        int errors = 0;
        for (int i = 0; i < changes.rows.size(); ++i) {
            if (written.at(i)) {
                continue;
            }
            try {
                ApplyRow(changes, changes.rows.at(i));
                written[i] = true;
            } catch (const std::exception& e) {
                LastError = ErrorText(e);
                ++errors;
            }
        }
        return errors;
    }

private:
    void ApplyRow(const TChangePacket& changes, const TChangeRow& row) {
        TDbSession& session = DataSet->Session();
        if (row.kind == TChangeRow::Kind::Insert) {
            const TBoundStatement insert = InsertStatementFor(changes, row);
            session.Execute(insert.text, insert.values);
            return;
        }
        if (!row.assigned.contains(true)) {
            return; // edited without a change: nothing to write
        }
        if (ResolveToDataSet && !FoundInDataSet(changes, row)) {
            throw EDatabaseError(QStringLiteral("Record not found or changed by another user"));
        }
        const TBoundStatement update = UpdateStatementFor(changes, row, ResolveToDataSet);
        if (session.Execute(update.text, update.values) != 1) {
            throw EDatabaseError(QStringLiteral("Record not found or changed by another user"));
        }
    }

    bool FoundInDataSet(const TChangePacket& changes, const TChangeRow& row) const {
        const TDataPacket& reopened = DataSet->Result();
        for (int r = 0; r < reopened.RowCount(); ++r) {
            bool same = true;
            for (int c = 0; c < changes.fields.size() && same; ++c) {
                const int at = reopened.IndexOf(changes.fields.at(c).name);
                same = at >= 0 && reopened.Value(r, at) == row.original.value(c);
            }
            if (same) {
                return true;
            }
        }
        return false;
    }
};

} // namespace

TDSDM::TDSDM(QObject* parent)
    : QObject(parent),
      DSDBConnection_(std::make_unique<TDbSession>(QStringLiteral("DSDBConnection"))),
      brenk_Connection_(std::make_unique<TDbSession>(QStringLiteral("brenk_Connection"))) {
    setObjectName(QStringLiteral("DSDM"));
}

TDSDM::~TDSDM() = default;

void TDSDM::CheckConnection_brenk() {
    const TConnectionSettings settings = ReadConnectionSettings(brenk_ini_file);
    TDbSession& main = *DSDBConnection_;
    TDbSession& search = *brenk_Connection_;

    search.SetProviderName(QStringLiteral("MySQL"));
    search.Disconnect();
    url_api = settings.urlApi;

    main.SetProviderName(QStringLiteral("MySQL"));
    main.SetServer(settings.host);
    main.SetDatabase(settings.database);
    main.SetUsername(settings.user);
    main.SetPassword(settings.password);
    main.SetPort(settings.port);

    search.CopySettingsFrom(main);

    hn_length = settings.hnLength;
    HnLength = StrToInt(hn_length);

    UniConnection_brenk_.SetProviderName(QStringLiteral("MySQL"));
    UniConnection_brenk_.CopySettingsFrom(search);

    // The three sessions connect side by side, so an unreachable server costs one connect
    // time-out rather than three, and the window keeps painting meanwhile. The counter's and
    // the main session's failures are not said here: the start-up chain reads the counter's
    // state, and CheckConnection reports the main session's.
    const QList<std::exception_ptr> errors =
        TDbSession::ConnectTogether({&UniConnection_brenk_, &main, &search});
    if (errors.at(2)) {
        try {
            std::rethrow_exception(errors.at(2));
        } catch (const std::exception& e) {
            ShowMessage(QStringLiteral("Connect BRENKDB Error CheckConnection_brenk :") +
                        search.Database() + QStringLiteral(" !!!") + QLatin1Char('\r') +
                        ErrorText(e));
        }
    }
}

void TDSDM::CheckConnection() {
    try {
        UniConnection_brenk_.Execute(QStringLiteral("set names tis620"));
    } catch (const std::exception&) {
        // the counter only stores plain names; its character set is a courtesy
    }
    try {
        DSDBConnection_->Connect();
    } catch (const std::exception& e) {
        ShowMessage(QStringLiteral("Connect Error CheckConnection : ") +
                    DSDBConnection_->Database() + QStringLiteral(" !!!") + QLatin1Char('\r') +
                    ErrorText(e));
    }
}

void TDSDM::QueryMainData(const QString& statement, TDataPacket& result,
                          const QVariantList& values) {
    ProcessPendingEvents();
    QMutexLocker lock(&QueryLock);
    const QString suffix = CallNumber(10000000);
    const bool write = IsWriteStatement(statement);
    TProvider provider(QLatin1Char('P') + suffix);
    TQuery query(QLatin1Char('Q') + suffix, *DSDBConnection_);
    query.SQL = NormalizeQuotes(statement);
    query.Params = values;
    provider.DataSet = &query;
    if (write) {
        query.ExecSQL();
    } else {
        result = provider.GetData();
    }
}

namespace {

// First column of the first row; null when there is no row.
QVariant FirstValue(const TDataPacket& packet) {
    if (packet.RowCount() == 0 || packet.fields.isEmpty()) {
        return {};
    }
    return packet.Value(0, 0);
}

} // namespace

QVariant TDSDM::QueryMainValue(const QString& statement, const QVariantList& values) {
    TDataPacket packet;
    QueryMainData(statement, packet, values);
    return FirstValue(packet);
}

QVariant TDSDM::TReads::Value(const QString& statement, const QVariantList& values) {
    TDataPacket packet;
    batch_.Execute(NormalizeQuotes(statement), values, &packet);
    return FirstValue(packet);
}

void TDSDM::QueryMainReads(const std::function<void(TReads&)>& reads) {
    ProcessPendingEvents();
    QMutexLocker lock(&QueryLock);
    DSDBConnection_->RunBatch([&reads](TDbSession::TBatch& batch) {
        TReads values(batch);
        reads(values);
    });
}

int TDSDM::ApplyMainDelta(const TChangePacket& changes, const QString& statement,
                          const QVariantList& values) {
    QMutexLocker lock(&QueryLock);
    return ApplyOnSession(*DSDBConnection_, changes, statement, values);
}

int TDSDM::ApplyOnSession(TDbSession& session, const TChangePacket& changes,
                          const QString& statement, const QVariantList& values) {
    const QString suffix = CallNumber(1000000);
    TQuery query(QLatin1Char('Q') + suffix, session);
    ProcessPendingEvents();
    TProvider provider(QLatin1Char('P') + suffix);
    query.SQL = NormalizeQuotes(statement);
    query.Params = values;
    provider.DataSet = &query;

    // Rows written by the first attempt are not written again by the second.
    QList<bool> written(changes.rows.size(), false);
    ProcessPendingEvents();
    int errors = provider.ApplyUpdates(changes, written);
    if (errors > 0) {
        query.Close();
        query.Open();
        provider.ResolveToDataSet = true;
        errors = provider.ApplyUpdates(changes, written);
    }
    lastApplyError_ = errors > 0 ? provider.LastError : QString();
    return errors;
}

int TDSDM::NextSerialNumber(const QString& name) {
    TDbSession& session = UniConnection_brenk_;
    TQuery query(QLatin1Char('Q') + CallNumber(1000000), session);
    query.Params = {name};

    query.SQL =
        QStringLiteral("select count(*) as cc from serial where name=? and serial_no is not null");
    query.Open();
    TClientDataSet table;
    table.SetData(query.TakeResult());
    const qlonglong count = table.FieldByName(QStringLiteral("cc")).AsInteger();

    if (count == 0) {
        const QString rowStatement = QStringLiteral("select * from serial where name=?");
        query.SQL = rowStatement;
        query.Open();
        table.SetData(query.TakeResult());
        if (table.IsEmpty()) {
            table.Append();
        } else {
            table.Edit();
        }
        table.FieldByName(QStringLiteral("name")).SetValue(name);
        table.FieldByName(QStringLiteral("serial_no")).SetValue(0);
        table.Post();
        if (ApplyOnSession(session, table.Delta(), rowStatement, {name}) > 0) {
            // Another workstation may have created the counter meanwhile; only a missing row
            // is an error.
            query.SQL = QStringLiteral("select count(*) as cc from serial where name=?");
            query.Open();
            table.SetData(query.TakeResult());
            if (table.FieldByName(QStringLiteral("cc")).AsInteger() == 0) {
                throw EDatabaseError(lastApplyError_);
            }
        }
        table.Close();
    }

    // The session knows when it holds a table lock: a statement under it is never sent again on
    // a fresh connection, and a lock lost with its connection stops the work here.
    struct Unlock {
        TDbSession& session;
        ~Unlock() {
            try {
                session.Execute(QStringLiteral("UNLOCK TABLES"));
            } catch (const std::exception&) {
                // A session that cannot unlock is dropped: the server then releases the lock.
                session.Disconnect();
            }
        }
    };
    query.Params.clear();
    query.SQL = QStringLiteral("LOCK TABLES serial WRITE");
    query.ExecSQL();
    Unlock unlock{session};

    query.Params = {name};
    query.SQL = QStringLiteral("update serial set serial_no=serial_no+1 where name=?");
    query.ExecSQL();
    query.SQL = QStringLiteral("select serial_no from serial where name=?");
    query.Open();
    table.SetData(query.TakeResult());
    return static_cast<int>(table.FieldByName(QStringLiteral("serial_no")).AsInteger());
}

QString TDSDM::ReadSystemVariable(const QString& name) {
    QString result;
    try {
        ProcessPendingEvents();
        // A table of the call's own: a handler that runs while this call lets events through
        // may read another variable.
        TClientDataSet table;
        TDataPacket packet;
        const QVariantList values{name};
        QueryMainData(QStringLiteral("select count(*) as cc from sys_var where sys_name=?"), packet,
                      values);
        table.SetData(packet);
        const qlonglong count = table.FieldByName(QStringLiteral("cc")).AsInteger();
        table.Close();
        if (count <= 0) {
            const QString rowStatement = QStringLiteral("select * from sys_var where sys_name=?");
            QueryMainData(rowStatement, packet, values);
            table.SetData(packet);
            ProcessPendingEvents();
            table.Append();
            table.FieldByName(QStringLiteral("sys_name")).SetValue(name);
            table.Post();
            if (table.ChangeCount() > 0) {
                ApplyMainDelta(table.Delta(), rowStatement, values);
            }
        } else {
            QueryMainData(QStringLiteral("select sys_value from sys_var where sys_name=?"), packet,
                          values);
            table.SetData(packet);
            result = table.FieldByName(QStringLiteral("sys_value")).AsString();
        }
    } catch (const std::exception& e) {
        ShowMessage(QStringLiteral("Error : Get Variable ") + name + QLatin1Char('\r') +
                    ErrorText(e));
    }
    return result;
}
