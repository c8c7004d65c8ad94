#include "data/DbSession.h"

#include "data/SqlText.h"
#include "platform/Errors.h"
#include "platform/ThaiCodec.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <errmsg.h>
#include <mysql.h>

#include <atomic>
#include <cmath>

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

std::mutex observerMutex;
TDbSession::StatementObserver statementObserver;
std::atomic<bool> observed{false};

void Observe(const QString& session, const QByteArray& statement) {
    if (!observed.load(std::memory_order_relaxed)) {
        return;
    }
    std::lock_guard lock(observerMutex);
    if (statementObserver) {
        statementObserver(session, statement);
    }
}

} // namespace

TDbSession::StatementObserver TDbSession::SetStatementObserver(StatementObserver observer) {
    std::lock_guard lock(observerMutex);
    StatementObserver previous = std::move(statementObserver);
    statementObserver = std::move(observer);
    observed = static_cast<bool>(statementObserver);
    return previous;
}

struct TDbSession::Handle {
    MYSQL* mysql = nullptr;
    Charset charset = Charset::Utf8;

    ~Handle() {
        if (mysql) {
            mysql_close(mysql);
        }
    }
    void RefreshCharset() { charset = CharsetFromName(mysql_character_set_name(mysql)); }
};

TDbSession::TDbSession(const QString& name) : name_(name) {}

TDbSession::~TDbSession() = default;

#define VARNEL_SESSION_SETTING(Getter, Setter, Type, member)                                       \
    Type TDbSession::Getter() const {                                                              \
        std::lock_guard lock(mutex_);                                                              \
        return member;                                                                             \
    }                                                                                              \
    void TDbSession::Setter(const Type& value) {                                                   \
        std::lock_guard lock(mutex_);                                                              \
        if (member != value) {                                                                     \
            DisconnectLocked();                                                                    \
            member = value;                                                                        \
        }                                                                                          \
    }

VARNEL_SESSION_SETTING(ProviderName, SetProviderName, QString, provider_)
VARNEL_SESSION_SETTING(Server, SetServer, QString, server_)
VARNEL_SESSION_SETTING(Database, SetDatabase, QString, database_)
VARNEL_SESSION_SETTING(Username, SetUsername, QString, username_)
VARNEL_SESSION_SETTING(Password, SetPassword, QString, password_)
#undef VARNEL_SESSION_SETTING

int TDbSession::Port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

void TDbSession::SetPort(int port) {
    std::lock_guard lock(mutex_);
    if (port_ != port) {
        DisconnectLocked();
        port_ = port;
    }
}

void TDbSession::CopySettingsFrom(const TDbSession& other) {
    SetServer(other.Server());
    SetDatabase(other.Database());
    SetUsername(other.Username());
    SetPassword(other.Password());
    SetPort(other.Port());
}

bool TDbSession::Connected() const {
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

void TDbSession::Connect() {
    std::lock_guard lock(mutex_);
    ConnectLocked();
}

void TDbSession::Disconnect() {
    std::lock_guard lock(mutex_);
    DisconnectLocked();
}

void TDbSession::SetRetryAfterReconnect(bool retry) {
    std::lock_guard lock(mutex_);
    retryAfterReconnect_ = retry;
}

void TDbSession::ConnectLocked() {
    if (handle_) {
        return;
    }
    auto handle = std::make_unique<Handle>();
    handle->mysql = mysql_init(nullptr);
    if (!handle->mysql) {
        throw EDatabaseError(QStringLiteral("Out of memory creating a database session"));
    }
    MYSQL* mysql = handle->mysql;
    const unsigned connectTimeout = kConnectTimeoutSeconds;
    const unsigned readTimeout = kReadTimeoutSeconds;
    const unsigned writeTimeout = kWriteTimeoutSeconds;
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    const unsigned localInfile = 0;
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &writeTimeout);
    mysql_options(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(mysql, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The server gives up waiting for a table or row lock before the client's read time-out,
    // so a held lock ends in the server's own message, not in a dropped session (the default
    // table-lock wait is a day).
    mysql_options(mysql, MYSQL_INIT_COMMAND,
                  "SET SESSION lock_wait_timeout=20, innodb_lock_wait_timeout=20");

    const QByteArray host = server_.toUtf8();
    const QByteArray user = username_.toUtf8();
    const QByteArray password = password_.toUtf8();
    const QByteArray database = database_.toUtf8();
    // Found rows, not changed rows: an update that writes the values a row already holds has
    // still found its row.
    if (!mysql_real_connect(mysql, host.constData(), user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(),
                            static_cast<unsigned>(port_), nullptr, CLIENT_FOUND_ROWS)) {
        throw EDatabaseError(QString::fromUtf8(mysql_error(mysql)), mysql_errno(mysql),
                             QString::fromLatin1(mysql_sqlstate(mysql)));
    }
    handle->RefreshCharset();
    handle_ = std::move(handle);
}

void TDbSession::DisconnectLocked() {
    handle_.reset();
}

QString TDbSession::CharacterSetName() const {
    std::lock_guard lock(mutex_);
    return handle_ ? QString::fromLatin1(mysql_character_set_name(handle_->mysql)) : QString();
}

void TDbSession::ThrowLastError() {
    MYSQL* mysql = handle_->mysql;
    EDatabaseError error(QString::fromUtf8(mysql_error(mysql)), mysql_errno(mysql),
                         QString::fromLatin1(mysql_sqlstate(mysql)));
    const unsigned code = mysql_errno(mysql);
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST) {
        DisconnectLocked();
    }
    throw error;
}

QByteArray TDbSession::EncodeLocked(const QString& text) const {
    switch (handle_->charset) {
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

QByteArray TDbSession::LiteralLocked(const QVariant& value) {
    if (value.isNull()) {
        return QByteArrayLiteral("NULL");
    }
    auto quoted = [this](const QByteArray& raw) {
        QByteArray escaped(raw.size() * 2 + 1, Qt::Uninitialized);
        const unsigned long n =
            mysql_real_escape_string(handle_->mysql, escaped.data(), raw.constData(), raw.size());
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
            throw EDatabaseError(QStringLiteral("A number that is not finite cannot be stored"));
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
        return quoted(EncodeLocked(value.toString()));
    }
}

QByteArray TDbSession::ComposeLocked(const QString& fixedText, const QVariantList& values) {
    const QStringList pieces = SplitAtPlaceholders(fixedText);
    if (pieces.size() - 1 != values.size()) {
        throw EDatabaseError(QStringLiteral("The statement has %1 value places but %2 values "
                                            "were given: %3")
                                 .arg(pieces.size() - 1)
                                 .arg(values.size())
                                 .arg(fixedText.left(200)));
    }
    QByteArray statement = EncodeLocked(pieces.first());
    for (qsizetype i = 0; i < values.size(); ++i) {
        statement += LiteralLocked(values.at(i));
        statement += EncodeLocked(pieces.at(i + 1));
    }
    return statement;
}

QString TDbSession::ComposedText(const QString& fixedText, const QVariantList& values) {
    std::lock_guard lock(mutex_);
    ConnectLocked();
    const QByteArray bytes = ComposeLocked(fixedText, values);
    return Decode(bytes.constData(), static_cast<unsigned long>(bytes.size()), handle_->charset);
}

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

quint64 TDbSession::Execute(const QString& fixedText, const QVariantList& values,
                            TDataPacket* packet) {
    std::lock_guard lock(mutex_);
    const bool wasOpen = handle_ != nullptr;
    ConnectLocked();
    QByteArray statement = ComposeLocked(fixedText, values);
    Observe(name_, statement);
    if (mysql_real_query(handle_->mysql, statement.constData(),
                         static_cast<unsigned long>(statement.size())) != 0) {
        // A session left idle past the server's wait_timeout finds its server gone before the
        // statement ran; a fresh session may send it again.
        const unsigned code = mysql_errno(handle_->mysql);
        if (!(wasOpen && retryAfterReconnect_ && code == CR_SERVER_GONE_ERROR)) {
            ThrowLastError();
        }
        DisconnectLocked();
        ConnectLocked();
        statement = ComposeLocked(fixedText, values);
        if (mysql_real_query(handle_->mysql, statement.constData(),
                             static_cast<unsigned long>(statement.size())) != 0) {
            ThrowLastError();
        }
    }
    const Charset namesCharset = handle_->charset;
    quint64 affected = 0;
    bool first = true;
    for (;;) {
        MYSQL_RES* result = mysql_store_result(handle_->mysql);
        if (result) {
            if (packet && first) {
                FillPacket(result, *packet, namesCharset);
            }
            mysql_free_result(result);
        } else if (mysql_field_count(handle_->mysql) != 0) {
            ThrowLastError();
        } else if (first) {
            affected = mysql_affected_rows(handle_->mysql);
            if (packet) {
                packet->Clear();
            }
        }
        first = false;
        const int next = mysql_next_result(handle_->mysql);
        if (next > 0) {
            ThrowLastError();
        }
        if (next < 0) {
            break;
        }
    }
    handle_->RefreshCharset();
    return affected;
}
