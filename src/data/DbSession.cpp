/*
 * The public face of a database session, which hands everything that talks to the server over to
 * the worker thread. Settings live in the shared Core under its mutex. Every setting that really
 * changes, and every Disconnect, bumps configGeneration, so Connected turns false and the worker
 * lets the old handle go before its next statement. Execute, RunBatch, Connect and ComposedText go
 * through Run and read their locals once it returns. Submit and Disconnect post owned jobs that
 * nobody waits for.
 */
#include "data/DbSession.h"

#include "data/DbSessionCore.h"
#include "data/DbStatementText.h"

void TDbSession::Core::ChangeSetting(const std::function<bool()>& apply) {
    std::lock_guard lock(mutex);
    if (apply()) {
        // The bump is what makes Connected false for the current handle until the worker opens one
        // with the new settings.
        ++configGeneration;
        // Clearing down lets the next Submit reach the worker instead of failing at once through
        // FailFastWhenDown.
        down = false; // new settings deserve a fresh try
    }
}

namespace {

// Statements of a batch, sent on the session's thread.
struct TOnWorker final : TDbSession::TBatch {
    // A raw pointer: the batch only lives inside a job that runs on the worker.
    TDbSession::Core* core;
    explicit TOnWorker(TDbSession::Core* c) : core(c) {}
    quint64 Execute(const QString& fixedText, const QVariantList& values,
                    TDataPacket* packet) override {
        // The same path as TDbSession::Execute, but called directly on the worker with no
        // hand-over for each statement.
        return core->Execute(fixedText, values, packet);
    }
};

} // namespace

TDbSession::TDbSession(const QString& name) : core_(std::make_shared<Core>(name)) {}

TDbSession::~TDbSession() {
    core_->StopWorker();
}

const QString& TDbSession::Name() const {
    return core_->name;
}

// Each generated setter returns false from apply for an equal value, so setting a value the
// session already has keeps its connection open.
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

// Handled like any other setting: a new value bumps the generation, so it reaches the server on
// the next connection.
void TDbSession::SetLockWaitSeconds(unsigned seconds) {
    core_->ChangeSetting([&] {
        if (core_->lockWaitSeconds == seconds) {
            return false;
        }
        core_->lockWaitSeconds = seconds;
        return true;
    });
}

// Each setter locks on its own, so each differing value bumps the generation once. The provider
// and the lock wait are not copied.
void TDbSession::CopySettingsFrom(const TDbSession& other) {
    SetServer(other.Server());
    SetDatabase(other.Database());
    SetUsername(other.Username());
    SetPassword(other.Password());
    SetPort(other.Port());
}

void TDbSession::UseConnection(const TConnectionSettings& connection) {
    SetProviderName(QStringLiteral("MySQL"));
    SetServer(connection.host);
    SetPort(connection.port);
    SetDatabase(connection.database);
    SetUsername(connection.user);
    SetPassword(connection.password);
}

bool TDbSession::Connected() const {
    std::lock_guard lock(core_->mutex);
    // Both must hold. For example, a session opened at generation 3 reads false right after
    // SetServer moves the generation to 4, even though the old handle is still open.
    return core_->open && core_->openGeneration == core_->configGeneration;
}

void TDbSession::Connect() {
    Core* core = core_.get();
    Run([core] { core->Open(); });
}

void TDbSession::Disconnect() {
    {
        std::lock_guard lock(core_->mutex);
        ++core_->configGeneration;
        core_->down = false;
        // With no worker started there is no handle to let go, so the bump alone is enough.
        if (!core_->started) {
            return;
        }
    }
    // The worker lets the old connection go before its next statement; nobody waits for it.
    auto* job = new Core::Job;
    // The job is marked owned because nobody waits for it. PrepareHandle then sees the new
    // generation and lets the old connection go.
    job->owned = true;
    Core* core = core_.get();
    job->work = [core] { core->PrepareHandle(); };
    core_->Post(job);
}

quint64 TDbSession::Execute(const QString& fixedText, const QVariantList& values,
                            TDataPacket* packet) {
    quint64 affected = 0;
    Core* core = core_.get();
    // affected is captured by reference and read after Run returns.
    Run([&, core] { affected = core->Execute(fixedText, values, packet); });
    return affected;
}

void TDbSession::RunBatch(const std::function<void(TBatch&)>& work) {
    Core* core = core_.get();
    // work is captured by reference, which relies on Run finishing before RunBatch returns.
    Run([&work, core] {
        TOnWorker batch(core);
        work(batch);
    });
}

void TDbSession::Submit(std::function<void(TBatch&)> work,
                        std::function<void(std::exception_ptr)> finished) {
    try {
        // A session already marked down reports its stored error through finished on this thread
        // and queues nothing.
        core_->FailFastWhenDown();
    } catch (...) {
        if (finished) {
            finished(std::current_exception());
        }
        return;
    }
    core_->StartWorker(core_);
    // The job stays in a unique_ptr until Post takes it over. work is moved into the closure
    // because the caller does not wait.
    auto job = std::make_unique<Core::Job>();
    job->owned = true;
    Core* core = core_.get();
    job->work = [core, work = std::move(work)] {
        TOnWorker batch(core);
        work(batch);
    };
    job->finished = std::move(finished);
    core_->Post(job.release());
}

QString TDbSession::ComposedText(const QString& fixedText, const QVariantList& values) {
    QString text;
    Core* core = core_.get();
    Run([&, core] {
        // Opening first lets escaping use the connection's current character set. The bytes are
        // then decoded with that same set, so the text returned matches what the server would
        // receive.
        core->Open();
        const QByteArray bytes =
            DbSessionDetail::Compose(core->mysql.get(), core->charset, fixedText, values);
        text = DbSessionDetail::Decode(bytes.constData(), static_cast<unsigned long>(bytes.size()),
                                       core->charset);
    });
    return text;
}

QString TDbSession::CharacterSetName() const {
    std::lock_guard lock(core_->mutex);
    // Empty while the session is not open.
    return core_->open ? core_->characterSet : QString();
}
