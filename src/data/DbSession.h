#pragma once

#include "data/DataPacket.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>

// One session to the hospital's MySQL server over MariaDB Connector/C.
//
// Always TCP to the host and port given, character set utf8mb4 (the server converts the
// hospital's TIS-620 text), connect time-out 5 s, read and write time-outs 30 s, one
// statement per call, no LOCAL INFILE. Statements arrive as fixed text with '?' where a
// value goes; values are escaped by the client library for the session's current
// character set, so "set names tis620" on a session is honoured both ways.
class TDbSession {
public:
    static constexpr unsigned kConnectTimeoutSeconds = 5;
    static constexpr unsigned kReadTimeoutSeconds = 30;
    static constexpr unsigned kWriteTimeoutSeconds = 30;

    explicit TDbSession(const QString& name);
    ~TDbSession();
    TDbSession(const TDbSession&) = delete;
    TDbSession& operator=(const TDbSession&) = delete;

    const QString& Name() const { return name_; }

    // Settings. Changing one closes an open session first.
    QString ProviderName() const;
    void SetProviderName(const QString& provider);
    QString Server() const;
    void SetServer(const QString& server);
    QString Database() const;
    void SetDatabase(const QString& database);
    QString Username() const;
    void SetUsername(const QString& username);
    QString Password() const;
    void SetPassword(const QString& password);
    int Port() const;
    void SetPort(int port);
    // Server, database, user, password and port of another session.
    void CopySettingsFrom(const TDbSession& other);

    bool Connected() const;
    // Opens the session; nothing happens when it is open. Throws EDatabaseError with the
    // client library's own text. Safe to call from a worker thread.
    void Connect();
    void Disconnect();

    // Runs one statement; a closed session is opened first. The first result set, if any,
    // fills *packet (when given). Returns the rows affected (matched, for an update).
    quint64 Execute(const QString& fixedText, const QVariantList& values = {},
                    TDataPacket* packet = nullptr);
    // The exact text the server receives for a statement and its values.
    QString ComposedText(const QString& fixedText, const QVariantList& values = {});
    // The session's current character set as the server reports it ("utf8mb4", "tis620").
    QString CharacterSetName() const;

    // Sees every statement as it is sent, with the session's name: for tests and benchmarks
    // that check or replay what went to the server. Returns the observer it replaces.
    using StatementObserver =
        std::function<void(const QString& session, const QByteArray& statement)>;
    static StatementObserver SetStatementObserver(StatementObserver observer);

    // A session that lost its server before a statement was sent reconnects and sends it
    // again once. Turned off while a table lock is held, which a new session would not have.
    void SetRetryAfterReconnect(bool retry);

private:
    struct Handle;
    void ConnectLocked();
    void DisconnectLocked();
    QByteArray ComposeLocked(const QString& fixedText, const QVariantList& values);
    QByteArray EncodeLocked(const QString& text) const;
    QByteArray LiteralLocked(const QVariant& value);
    [[noreturn]] void ThrowLastError();

    QString name_;
    QString provider_ = QStringLiteral("MySQL");
    QString server_;
    QString database_;
    QString username_;
    QString password_;
    int port_ = 3306;
    bool retryAfterReconnect_ = true;
    std::unique_ptr<Handle> handle_;
    mutable std::recursive_mutex mutex_;
};
