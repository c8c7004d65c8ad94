#include "data/DbSession.h"

#include "data/SqlText.h"
#include "platform/Errors.h"
#include "platform/ThaiCodec.h"
#include "platform/Threads.h"
#include "platform/UiLoop.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <errmsg.h>
#include <mysql.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace {

enum class Charset { Utf8, Tis620, Latin1, Binary };

Charset CharsetFromName(const char* name) {
    const QByteArray n = QByteArray(name ? name : "").toLower();
    if (n.startsWith("utf8")) {
        return Charset::Utf8;
    }
    if (n == "tis620") {
        return Charset::Tis620;
    }
    if (n == "latin1" || n == "ascii") {
        return Charset::Latin1;
    }
    if (n == "binary") {
        return Charset::Binary;
    }
    return Charset::Utf8;
}

Charset CharsetFromNumber(unsigned number) {
    const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(number);
    return CharsetFromName(info ? info->csname : nullptr);
}

unsigned MaxBytesPerChar(unsigned number) {
    const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(number);
    return info && info->char_maxlen > 0 ? info->char_maxlen : 1;
}

QString Decode(const char* data, unsigned long length, Charset charset) {
    switch (charset) {
    case Charset::Tis620:
        return DecodeTis620(QByteArray::fromRawData(data, static_cast<qsizetype>(length)));
    case Charset::Latin1:
        return QString::fromLatin1(data, static_cast<qsizetype>(length));
    default:
        return QString::fromUtf8(data, static_cast<qsizetype>(length));
    }
}

TFieldType TypeOf(const MYSQL_FIELD& field) {
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_YEAR:
        return TFieldType::Integer;
    case MYSQL_TYPE_LONGLONG:
        return TFieldType::LargeInt;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        return TFieldType::Float;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return TFieldType::Decimal;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return TFieldType::Date;
    case MYSQL_TYPE_TIME:
        return TFieldType::Time;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return TFieldType::DateTime;
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
        return TFieldType::Blob;
    default:
        return field.charsetnr == 63 ? TFieldType::Blob : TFieldType::String;
    }
}

} // namespace

namespace {

void FillPacket(MYSQL_RES* result, TDataPacket& packet, Charset namesCharset) {
    packet.Clear();
    const unsigned count = mysql_num_fields(result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD& f = fields[i];
        TFieldDef def;
        def.name = Decode(f.name, f.name_length, namesCharset);
        def.type = TypeOf(f);
        def.size = static_cast<int>(
            def.type == TFieldType::String ? f.length / MaxBytesPerChar(f.charsetnr) : f.length);
        def.inKey = (f.flags & PRI_KEY_FLAG) != 0;
        def.required = (f.flags & NOT_NULL_FLAG) != 0;
        def.isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
        def.autoIncrement = (f.flags & AUTO_INCREMENT_FLAG) != 0;
        def.originTable = Decode(f.org_table, f.org_table_length, namesCharset);
        def.originColumn = Decode(f.org_name, f.org_name_length, namesCharset);
        switch (CharsetFromNumber(f.charsetnr)) {
        case Charset::Tis620:
            def.encoding = TTextEncoding::Tis620;
            break;
        case Charset::Latin1:
            def.encoding = TTextEncoding::Latin1;
            break;
        default:
            def.encoding = TTextEncoding::Utf8;
        }
        packet.fields.append(def);
    }
    packet.rows.reserve(static_cast<qsizetype>(mysql_num_rows(result)));
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        packet.rows.append(TPacketRow(row, mysql_fetch_lengths(result), static_cast<int>(count)));
    }
}

} // namespace
namespace {

// The observer in place, with how many of its calls are running.
struct TInstalled {
    TDbSession::StatementObserver observer;
    int running = 0; // guarded by the slot's mutex
};

struct TObserverSlot {
    std::mutex mutex;
    std::condition_variable callEnded;
    std::shared_ptr<TInstalled> installed;
    std::atomic<bool> any{false};
};

// Never destroyed: a worker left to finish on its own may still reach it while the program
// ends.
TObserverSlot& Slot() {
    static TObserverSlot* slot = new TObserverSlot;
    return *slot;
}

void Observe(const QString& session, const QByteArray& statement) {
    TObserverSlot& slot = Slot();
    if (!slot.any.load(std::memory_order_relaxed)) {
        return;
    }
    std::shared_ptr<TInstalled> installed;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.installed) {
            return;
        }
        installed = slot.installed;
        ++installed->running;
    }
    // Called without the lock: an observer that takes its time holds back its own session's
    // worker, not every session's.
    struct TCallEnd {
        TObserverSlot& slot;
        TInstalled& installed;
        ~TCallEnd() {
            {
                std::lock_guard lock(slot.mutex);
                --installed.running;
            }
            slot.callEnded.notify_all();
        }
    } callEnd{slot, *installed};
    installed->observer(session, statement);
}

constexpr int kProbeIntervalMs = 1000;
constexpr auto kWorkerSpin = std::chrono::microseconds(2000);

// A failure that came only after (nearly) the whole time-out: the server is not answering.
bool TookTimeOut(std::chrono::steady_clock::duration spent, unsigned timeOutSeconds) {
    constexpr auto kSlack = std::chrono::milliseconds(1500);
    return spent + kSlack >= std::chrono::seconds(timeOutSeconds);
}
// The user-interface thread cuts a statement's socket if the client library has not given up
// by then.
constexpr auto kCancelAfter = std::chrono::seconds(TDbSession::kReadTimeoutSeconds + 3);

const QString kUnreachable = QStringLiteral("ติดต่อฐานข้อมูลไม่ได้");

// The first word of a statement, upper-cased, past blanks and opening brackets.
QString FirstWord(const QString& statement) {
    qsizetype i = 0;
    while (i < statement.size() &&
           (statement.at(i).isSpace() || statement.at(i) == QLatin1Char('('))) {
        ++i;
    }
    qsizetype j = i;
    while (j < statement.size() && statement.at(j).isLetter()) {
        ++j;
    }
    return statement.mid(i, j - i).toUpper();
}

bool IsReadStatement(const QString& word) {
    return word == QLatin1String("SELECT") || word == QLatin1String("SHOW") ||
           word == QLatin1String("DESC") || word == QLatin1String("DESCRIBE") ||
           word == QLatin1String("EXPLAIN");
}

// "set names x": the character set a fresh connection must get again.
QByteArray SetNamesCharset(const QString& statement) {
    static const QRegularExpression setNames(
        QStringLiteral("^\\s*set\\s+names\\s+'?([A-Za-z0-9_]+)'?\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = setNames.match(statement);
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

bool IsNetworkCode(unsigned code) {
    return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || IsConnectionLostCode(code);
}

} // namespace

bool IsConnectionLostCode(unsigned code) {
    switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case 1053: // server shutdown in progress
    case 1927: // connection killed
    case 4031: // disconnected by the server for inactivity
        return true;
    default:
        return false;
    }
}

TDbSession::StatementObserver TDbSession::SetStatementObserver(StatementObserver observer) {
    TObserverSlot& slot = Slot();
    std::unique_lock lock(slot.mutex);
    std::shared_ptr<TInstalled> previous = std::move(slot.installed);
    if (observer) {
        slot.installed = std::make_shared<TInstalled>(TInstalled{std::move(observer)});
    }
    slot.any = static_cast<bool>(slot.installed);
    if (!previous) {
        return {};
    }
    // What the old observer refers to may go once this returns: its running calls end first.
    slot.callEnded.wait(lock, [&previous] { return previous->running == 0; });
    return std::move(previous->observer);
}

struct TDbSession::Core {
    struct Job {
        std::function<void()> work;
        UiLoop::TCompletion done;
        std::exception_ptr error;
        bool owned = false; // freed by the worker; nobody waits for it
    };

    explicit Core(const QString& sessionName) : name(sessionName) {}

    const QString name;

    // Guards everything below up to the worker's own state. Never held while talking to the
    // server.
    mutable std::mutex mutex;
    QString provider = QStringLiteral("MySQL");
    QString server;
    QString database;
    QString username;
    QString password;
    int port = 3306;
    std::uint64_t configGeneration = 0; // every change of settings, and every Disconnect
    bool open = false;
    std::uint64_t openGeneration = 0;
    QString characterSet;
    bool down = false;
    QString downMessage;
    unsigned downCode = 0;
    std::atomic<int> busySocket{-1};

    // The worker.
    std::condition_variable wake;
    std::condition_variable finishedChanged;
    std::deque<Job*> jobs;
    std::atomic<int> queued{0};
    bool stop = false;
    bool started = false;
    bool finished = false;
    std::thread thread;

    // Worker-thread state.
    MYSQL* mysql = nullptr;
    Charset charset = Charset::Utf8;
    std::uint64_t handleGeneration = 0;
    bool lockHeld = false;
    bool lockLost = false;
    bool failedConnecting = false;
    QByteArray charsetOnConnect = QByteArrayLiteral("utf8mb4");

    ~Core() {
        CloseHandle();
        for (Job* job : jobs) {
            if (job->owned) {
                delete job;
            }
        }
    }

    void ChangeSetting(const std::function<bool()>& apply) {
        std::lock_guard lock(mutex);
        if (apply()) {
            ++configGeneration;
            down = false; // new settings deserve a fresh try
        }
    }

    // --- worker side ---

    void CloseHandle() {
        if (!mysql) {
            return;
        }
        {
            std::lock_guard lock(mutex);
            open = false;
        }
        if (lockHeld) {
            lockHeld = false;
            lockLost = true;
        }
        mysql_close(mysql);
        mysql = nullptr;
    }

    // The server has closed this connection, or written to it unasked (a closing notice):
    // either way it is of no further use.
    bool PeerClosed() const {
        const int fd = static_cast<int>(mysql_get_socket(mysql));
        if (fd < 0) {
            return true;
        }
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        return poll(&p, 1, 0) != 0;
    }

    [[noreturn]] void ThrowUnreachable(const QString& text, unsigned code, const QString& state) {
        QString where;
        {
            std::lock_guard lock(mutex);
            where = QStringLiteral("%1:%2").arg(server).arg(port);
        }
        throw EDatabaseError(kUnreachable + QStringLiteral(" (") + where + QStringLiteral(")\r") +
                                 text,
                             code, state);
    }

    // The client library's last error on a handle.
    struct TFailure {
        unsigned code;
        QString text;
        QString state;
    };
    static TFailure FailureOf(MYSQL* handle) {
        return {mysql_errno(handle), QString::fromUtf8(mysql_error(handle)),
                QString::fromLatin1(mysql_sqlstate(handle))};
    }

    [[noreturn]] void Throw(const TFailure& failure) {
        if (IsNetworkCode(failure.code)) {
            ThrowUnreachable(failure.text, failure.code, failure.state);
        }
        throw EDatabaseError(failure.text, failure.code, failure.state);
    }

    // The session's last error; a lost connection is let go first.
    TFailure TakeFailure() {
        const TFailure failure = FailureOf(mysql);
        if (IsConnectionLostCode(failure.code)) {
            CloseHandle();
        }
        return failure;
    }

    void ConnectHandle() {
        if (mysql) {
            return;
        }
        QString host;
        QString user;
        QString pass;
        QString db;
        int portNumber = 0;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex);
            host = server;
            user = username;
            pass = password;
            db = database;
            portNumber = port;
            generation = configGeneration;
        }
        MYSQL* handle = mysql_init(nullptr);
        if (!handle) {
            throw EDatabaseError(QStringLiteral("Out of memory creating a database session"));
        }
        const unsigned connectTimeout = kConnectTimeoutSeconds;
        const unsigned readTimeout = kReadTimeoutSeconds;
        const unsigned writeTimeout = kWriteTimeoutSeconds;
        const unsigned protocol = MYSQL_PROTOCOL_TCP;
        const unsigned localInfile = 0;
        mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
        mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
        mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
        mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_options(handle, MYSQL_OPT_LOCAL_INFILE, &localInfile);
        mysql_options(handle, MYSQL_SET_CHARSET_NAME, charsetOnConnect.constData());
        // The server gives up waiting for a table or row lock before the client's read
        // time-out, so a held lock ends in the server's own message, not in a dropped session
        // (the default table-lock wait is a day).
        mysql_options(handle, MYSQL_INIT_COMMAND,
                      "SET SESSION lock_wait_timeout=20, innodb_lock_wait_timeout=20");
        const QByteArray hostBytes = host.toUtf8();
        const QByteArray userBytes = user.toUtf8();
        const QByteArray passBytes = pass.toUtf8();
        const QByteArray dbBytes = db.toUtf8();
        // Found rows, not changed rows: an update that writes the values a row already holds
        // has still found its row.
        if (!mysql_real_connect(handle, hostBytes.constData(), userBytes.constData(),
                                passBytes.constData(),
                                dbBytes.isEmpty() ? nullptr : dbBytes.constData(),
                                static_cast<unsigned>(portNumber), nullptr, CLIENT_FOUND_ROWS)) {
            struct Close {
                MYSQL* handle;
                ~Close() { mysql_close(handle); }
            } close{handle};
            failedConnecting = true;
            Throw(FailureOf(handle));
        }
        mysql = handle;
        handleGeneration = generation;
        RefreshCharset();
        std::lock_guard lock(mutex);
        open = true;
        openGeneration = generation;
        down = false;
    }

    void RefreshCharset() {
        const char* name = mysql_character_set_name(mysql);
        charset = CharsetFromName(name);
        std::lock_guard lock(mutex);
        characterSet = QString::fromLatin1(name);
    }

    // Before a statement: a handle of older settings, or one the server has closed, goes.
    void PrepareHandle() {
        if (!mysql) {
            return;
        }
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex);
            generation = configGeneration;
        }
        if (handleGeneration != generation || PeerClosed()) {
            CloseHandle();
        }
    }

    QByteArray Encode(const QString& text) const {
        switch (charset) {
        case Charset::Tis620: {
            bool ok = true;
            QByteArray bytes = EncodeTis620(text, &ok);
            if (!ok) {
                throw EDatabaseError(
                    QStringLiteral("Text holds a character that the Thai character set (TIS-620) "
                                   "cannot store: %1")
                        .arg(text.left(200)));
            }
            return bytes;
        }
        case Charset::Latin1:
            return text.toLatin1();
        default:
            return text.toUtf8();
        }
    }

    QByteArray Literal(const QVariant& value) const {
        if (value.isNull()) {
            return QByteArrayLiteral("NULL");
        }
        auto quoted = [this](const QByteArray& raw) {
            QByteArray escaped(raw.size() * 2 + 1, Qt::Uninitialized);
            const unsigned long n =
                mysql_real_escape_string(mysql, escaped.data(), raw.constData(), raw.size());
            escaped.truncate(static_cast<qsizetype>(n));
            return '\'' + escaped + '\'';
        };
        switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
            return QByteArray::number(value.toLongLong());
        case QMetaType::UInt:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
            return QByteArray::number(value.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = value.toDouble();
            if (!std::isfinite(d)) {
                throw EDatabaseError(
                    QStringLiteral("A number that is not finite cannot be stored"));
            }
            return QByteArray::number(d, 'g', 17);
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            return bytes.isEmpty() ? QByteArrayLiteral("''") : "X'" + bytes.toHex() + '\'';
        }
        case QMetaType::QDate:
            return quoted(value.toDate().toString(QStringLiteral("yyyy-MM-dd")).toLatin1());
        case QMetaType::QTime:
            return quoted(value.toTime().toString(QStringLiteral("HH:mm:ss")).toLatin1());
        case QMetaType::QDateTime:
            return quoted(
                value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1());
        default:
            return quoted(Encode(value.toString()));
        }
    }

    QByteArray Compose(const QString& fixedText, const QVariantList& values) const {
        const QStringList pieces = SplitAtPlaceholders(fixedText);
        if (pieces.size() - 1 != values.size()) {
            throw EDatabaseError(QStringLiteral("The statement has %1 value places but %2 values "
                                                "were given: %3")
                                     .arg(pieces.size() - 1)
                                     .arg(values.size())
                                     .arg(fixedText.left(200)));
        }
        QByteArray statement = Encode(pieces.first());
        for (qsizetype i = 0; i < values.size(); ++i) {
            statement += Literal(values.at(i));
            statement += Encode(pieces.at(i + 1));
        }
        return statement;
    }

    // Sends one statement; false when the server did not take it (the error is in mysql).
    bool Send(const QByteArray& statement) {
        busySocket.store(static_cast<int>(mysql_get_socket(mysql)), std::memory_order_release);
        const int rc = mysql_real_query(mysql, statement.constData(),
                                        static_cast<unsigned long>(statement.size()));
        // The socket is closed only on this thread, after this: a cut from the window's thread
        // never reaches a socket that has been reused.
        std::lock_guard lock(mutex);
        busySocket.store(-1, std::memory_order_release);
        return rc == 0;
    }

    quint64 Execute(const QString& fixedText, const QVariantList& values, TDataPacket* packet) {
        PrepareHandle();
        const QString word = FirstWord(fixedText);
        const bool unlock = word == QLatin1String("UNLOCK");
        if (lockLost) {
            if (unlock) {
                // The lost connection took its lock with it.
                lockLost = false;
                if (packet) {
                    packet->Clear();
                }
                return 0;
            }
            ThrowUnreachable(QStringLiteral("The connection was lost while a table was locked; "
                                            "the work done under the lock was stopped."),
                             CR_SERVER_LOST, QStringLiteral("HY000"));
        }
        const bool resendable = IsReadStatement(word) && !lockHeld;
        ConnectHandle();
        QByteArray statement = Compose(fixedText, values);
        Observe(name, statement);
        const auto sent = std::chrono::steady_clock::now();
        if (!Send(statement)) {
            TFailure failure = TakeFailure();
            // A server that let the statement wait out the read time-out is not asked again.
            if (IsConnectionLostCode(failure.code) &&
                TookTimeOut(std::chrono::steady_clock::now() - sent, kReadTimeoutSeconds)) {
                failure.text = QStringLiteral("The database server did not answer within %1 "
                                              "seconds (%2)")
                                   .arg(kReadTimeoutSeconds)
                                   .arg(failure.text);
                Throw(failure);
            }
            if (!IsConnectionLostCode(failure.code) || !resendable) {
                Throw(failure);
            }
            ConnectHandle();
            statement = Compose(fixedText, values);
            Observe(name, statement);
            if (!Send(statement)) {
                Throw(TakeFailure());
            }
        }
        const Charset namesCharset = charset;
        quint64 affected = 0;
        bool first = true;
        for (;;) {
            MYSQL_RES* result = mysql_store_result(mysql);
            if (result) {
                if (packet && first) {
                    FillPacket(result, *packet, namesCharset);
                }
                mysql_free_result(result);
            } else if (mysql_field_count(mysql) != 0) {
                Throw(TakeFailure());
            } else if (first) {
                affected = mysql_affected_rows(mysql);
                if (packet) {
                    packet->Clear();
                }
            }
            first = false;
            const int next = mysql_next_result(mysql);
            if (next > 0) {
                Throw(TakeFailure());
            }
            if (next < 0) {
                break;
            }
        }
        if (word == QLatin1String("LOCK")) {
            lockHeld = true;
        } else if (unlock) {
            lockHeld = false;
        } else if (word == QLatin1String("SET")) {
            // Only a SET statement changes the session's character set.
            const QByteArray names = SetNamesCharset(fixedText);
            if (!names.isEmpty()) {
                charsetOnConnect = names;
            }
            RefreshCharset();
        }
        return affected;
    }

    // A failure that came only after a whole time-out marks the session down.
    void NoteFailure(std::chrono::steady_clock::duration spent, unsigned code, bool connecting,
                     const QString& message) {
        if (!IsNetworkCode(code)) {
            return;
        }
        if (!TookTimeOut(spent, connecting ? kConnectTimeoutSeconds : kReadTimeoutSeconds)) {
            return;
        }
        std::lock_guard lock(mutex);
        down = true;
        downMessage = message;
        downCode = code;
    }

    void RunJob(Job& job) {
        const auto begin = std::chrono::steady_clock::now();
        failedConnecting = false;
        try {
            job.work();
        } catch (const EDatabaseError& e) {
            NoteFailure(std::chrono::steady_clock::now() - begin, e.Code(), failedConnecting,
                        e.Message());
            job.error = std::current_exception();
        } catch (...) {
            job.error = std::current_exception();
        }
    }

    void Probe() {
        try {
            ConnectHandle();
        } catch (const std::exception&) {
            // still down; tried again later
        }
    }

    void WorkerLoop() {
        auto lastProbe = std::chrono::steady_clock::now();
        for (;;) {
            // Statements of one lookup come one after another: wait for the next one awake.
            SpinFor([this] { return queued.load(std::memory_order_acquire) != 0; }, kWorkerSpin);
            Job* job = nullptr;
            bool probe = false;
            {
                std::unique_lock lock(mutex);
                for (;;) {
                    if (!jobs.empty()) {
                        job = jobs.front();
                        jobs.pop_front();
                        queued.fetch_sub(1, std::memory_order_acq_rel);
                        break;
                    }
                    if (stop) {
                        break;
                    }
                    if (down) {
                        const auto due = lastProbe + std::chrono::milliseconds(kProbeIntervalMs);
                        if (std::chrono::steady_clock::now() >= due) {
                            probe = true;
                            break;
                        }
                        wake.wait_until(lock, due);
                    } else {
                        wake.wait(lock);
                    }
                }
            }
            if (job) {
                RunJob(*job);
                if (job->owned) {
                    delete job;
                } else {
                    job->done.Complete();
                }
                continue;
            }
            if (probe) {
                lastProbe = std::chrono::steady_clock::now();
                Probe();
                continue;
            }
            break; // stopped
        }
        CloseHandle();
        std::lock_guard lock(mutex);
        finished = true;
        finishedChanged.notify_all();
    }

    // --- caller side ---

    void StartWorker(const std::shared_ptr<Core>& self) {
        std::lock_guard lock(mutex);
        if (!started) {
            started = true;
            thread = std::thread([self] { self->WorkerLoop(); });
        }
    }

    void Post(Job* job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(job);
            queued.fetch_add(1, std::memory_order_acq_rel);
        }
        wake.notify_one();
    }

    void CancelStatement() {
        std::lock_guard lock(mutex);
        const int socket = busySocket.load(std::memory_order_acquire);
        if (socket >= 0) {
            shutdown(socket, SHUT_RDWR);
        }
    }

    void FailFastWhenDown() const {
        std::lock_guard lock(mutex);
        if (down) {
            throw EDatabaseError(downMessage, downCode);
        }
    }
};

TDbSession::TDbSession(const QString& name) : core_(std::make_shared<Core>(name)) {}

TDbSession::~TDbSession() {
    Core& core = *core_;
    {
        std::lock_guard lock(core.mutex);
        if (!core.started) {
            return;
        }
        core.stop = true;
    }
    core.wake.notify_all();
    core.CancelStatement();
    // A worker still trying to reach a dead server is left to finish on its own rather than
    // holding up the program's end; it owns what it uses.
    std::unique_lock lock(core.mutex);
    JoinOrLeave(core.thread, lock, core.finishedChanged, core.finished);
}

const QString& TDbSession::Name() const {
    return core_->name;
}

#define VARNEL_SESSION_SETTING(Getter, Setter, Type, member)                                       \
    Type TDbSession::Getter() const {                                                              \
        std::lock_guard lock(core_->mutex);                                                        \
        return core_->member;                                                                      \
    }                                                                                              \
    void TDbSession::Setter(const Type& value) {                                                   \
        core_->ChangeSetting([&] {                                                                 \
            if (core_->member == value) {                                                          \
                return false;                                                                      \
            }                                                                                      \
            core_->member = value;                                                                 \
            return true;                                                                           \
        });                                                                                        \
    }

VARNEL_SESSION_SETTING(ProviderName, SetProviderName, QString, provider)
VARNEL_SESSION_SETTING(Server, SetServer, QString, server)
VARNEL_SESSION_SETTING(Database, SetDatabase, QString, database)
VARNEL_SESSION_SETTING(Username, SetUsername, QString, username)
VARNEL_SESSION_SETTING(Password, SetPassword, QString, password)
#undef VARNEL_SESSION_SETTING

int TDbSession::Port() const {
    std::lock_guard lock(core_->mutex);
    return core_->port;
}

void TDbSession::SetPort(int port) {
    core_->ChangeSetting([&] {
        if (core_->port == port) {
            return false;
        }
        core_->port = port;
        return true;
    });
}

void TDbSession::CopySettingsFrom(const TDbSession& other) {
    SetServer(other.Server());
    SetDatabase(other.Database());
    SetUsername(other.Username());
    SetPassword(other.Password());
    SetPort(other.Port());
}

bool TDbSession::Connected() const {
    std::lock_guard lock(core_->mutex);
    return core_->open && core_->openGeneration == core_->configGeneration;
}

namespace {

// Hands work to a session's worker; a session that is down fails the job at once.
void Begin(const std::shared_ptr<TDbSession::Core>& core, TDbSession::Core::Job& job,
           std::function<void()> work) {
    try {
        core->FailFastWhenDown();
    } catch (...) {
        job.error = std::current_exception();
        job.done.Complete();
        return;
    }
    core->StartWorker(core);
    job.work = std::move(work);
    core->Post(&job);
}

// Waits for a job handed over with Begin. Always through Await, even when the job looks done:
// the worker may still be finishing with the job's completion, which dies with the job.
void End(const std::shared_ptr<TDbSession::Core>& core, TDbSession::Core::Job& job) {
    // The client library gives up after its time-outs; should it not, the socket is cut.
    std::weak_ptr<TDbSession::Core> weak = core;
    UiLoop::Await(job.done, QStringLiteral("กำลังรอฐานข้อมูล... / Waiting for the database..."),
                  std::chrono::duration_cast<std::chrono::milliseconds>(kCancelAfter), [weak] {
                      if (auto held = weak.lock()) {
                          held->CancelStatement();
                      }
                  });
}

std::function<void()> ConnectWork(TDbSession::Core* core) {
    return [core] {
        core->PrepareHandle();
        core->ConnectHandle();
    };
}

} // namespace

void TDbSession::Run(std::function<void()> work) {
    Core::Job job;
    Begin(core_, job, std::move(work));
    End(core_, job);
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

void TDbSession::Connect() {
    Run(ConnectWork(core_.get()));
}

QList<std::exception_ptr> TDbSession::ConnectTogether(const QList<TDbSession*>& sessions) {
    std::deque<Core::Job> jobs(static_cast<size_t>(sessions.size()));
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        Begin(sessions[i]->core_, jobs[size_t(i)], ConnectWork(sessions[i]->core_.get()));
    }
    QList<std::exception_ptr> errors;
    for (qsizetype i = 0; i < sessions.size(); ++i) {
        End(sessions[i]->core_, jobs[size_t(i)]);
        errors.append(jobs[size_t(i)].error);
    }
    return errors;
}

void TDbSession::Disconnect() {
    {
        std::lock_guard lock(core_->mutex);
        ++core_->configGeneration;
        core_->down = false;
        if (!core_->started) {
            return;
        }
    }
    // The worker lets the old connection go before its next statement; nobody waits for it.
    auto* job = new Core::Job;
    job->owned = true;
    Core* core = core_.get();
    job->work = [core] { core->PrepareHandle(); };
    core_->Post(job);
}

quint64 TDbSession::Execute(const QString& fixedText, const QVariantList& values,
                            TDataPacket* packet) {
    quint64 affected = 0;
    Core* core = core_.get();
    Run([&, core] { affected = core->Execute(fixedText, values, packet); });
    return affected;
}

void TDbSession::RunBatch(const std::function<void(TBatch&)>& work) {
    struct TOnWorker final : TBatch {
        Core* core;
        explicit TOnWorker(Core* c) : core(c) {}
        quint64 Execute(const QString& fixedText, const QVariantList& values,
                        TDataPacket* packet) override {
            return core->Execute(fixedText, values, packet);
        }
    };
    Core* core = core_.get();
    Run([&work, core] {
        TOnWorker batch(core);
        work(batch);
    });
}

QString TDbSession::ComposedText(const QString& fixedText, const QVariantList& values) {
    QString text;
    Core* core = core_.get();
    Run([&, core] {
        core->PrepareHandle();
        core->ConnectHandle();
        const QByteArray bytes = core->Compose(fixedText, values);
        text = Decode(bytes.constData(), static_cast<unsigned long>(bytes.size()), core->charset);
    });
    return text;
}

QString TDbSession::CharacterSetName() const {
    std::lock_guard lock(core_->mutex);
    return core_->open ? core_->characterSet : QString();
}
