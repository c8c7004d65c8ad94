/*
 * Shows the results of a checklist that runs on a background thread. Start launches the thread,
 * which calls run. Each finished item and the final list come back through post, which queues a
 * call onto the window's thread while the shared TAlive still points at the window. The destructor
 * clears that pointer under its mutex, so the thread never touches a deleted window. One
 * process-wide TCheckThreads holds every thread, joining finished ones as new ones start and all
 * of them in StopAll.
 */
#include "app/SystemCheckU.h"

#include "ui/Handlers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

// Where the checks' thread hands items back; null once the window is gone, which stops the
// checks after the item under way.
struct TSystemCheck_f::TAlive {
    // Held through shared_ptr by the window and by every thread, so a thread can still lock it
    // after the window has gone.
    std::mutex mutex;
    TSystemCheck_f* window = nullptr;
};

namespace {

// The checks' threads, joined once done and at the program's end, so none is left using the
// database or speech libraries while the program takes them down.
struct TCheckThreads {
    struct TRunning {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    std::list<TRunning> running;
    std::atomic<bool> stopping{false};

    void Add(std::thread thread, std::shared_ptr<std::atomic<bool>> done) {
        std::lock_guard lock(mutex);
        // Those that ended are joined at once.
        for (auto it = running.begin(); it != running.end();) {
            // Setting done is the thread's last step, so joining here waits at most for the thread
            // to return.
            if (it->done->load()) {
                it->thread.join();
                it = running.erase(it);
            } else {
                ++it;
            }
        }
        running.push_back({std::move(thread), std::move(done)});
    }
    void JoinAll() {
        // While this is set every post returns false, so running checks are told to stop at their
        // next item.
        stopping = true;
        std::list<TRunning> all;
        {
            std::lock_guard lock(mutex);
            // The list is taken out under the lock and joined outside it, so the lock is not held
            // while waiting on threads.
            all.swap(running);
        }
        for (TRunning& one : all) {
            one.thread.join();
        }
        stopping = false;
    }
};

TCheckThreads& CheckThreads() {
    static TCheckThreads threads;
    return threads;
}

} // namespace

void TSystemCheck_f::StopAll() {
    CheckThreads().JoinAll();
}

TSystemCheck_f::TSystemCheck_f(TRun run, QWidget* parent)
    : QDialog(parent), run_(std::move(run)), alive_(std::make_shared<TAlive>()) {
    setObjectName(QStringLiteral("SystemCheck_f"));
    setWindowTitle(QStringLiteral("ตรวจสอบระบบ / System check"));
    // Read by post on the checks' thread; cleared in the destructor.
    alive_->window = this;
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    progress = new QProgressBar(this);
    progress->setObjectName(QStringLiteral("progress"));
    progress->setTextVisible(false);
    listMemo = new QPlainTextEdit(this);
    listMemo->setObjectName(QStringLiteral("listMemo"));
    listMemo->setReadOnly(true);
    listMemo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    againButton = new QPushButton(QStringLiteral("ตรวจอีกครั้ง / Check again"), this);
    againButton->setObjectName(QStringLiteral("againButton"));
    closeButton = new QPushButton(QStringLiteral("ปิด / Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(againButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(statusLabel);
    layout->addWidget(progress);
    layout->addWidget(listMemo, 1);
    layout->addLayout(buttons);
    resize(720, 520);

    connect(againButton, &QPushButton::clicked, this, Handler([this] { Start(); }));
    connect(closeButton, &QPushButton::clicked, this, Handler([this] { close(); }));
}

TSystemCheck_f::~TSystemCheck_f() {
    // Taken under the mutex so a post under way finishes queuing first. A call already queued has
    // the window as its context object, so Qt discards it when the window is deleted.
    std::lock_guard lock(alive_->mutex);
    alive_->window = nullptr;
}

void TSystemCheck_f::Start() {
    // Keeps a second thread from starting while one runs; running_ is reset only by AllDone.
    if (running_) {
        return;
    }
    running_ = true;
    items_ = 0;
    listMemo->clear();
    statusLabel->setText(QStringLiteral("กำลังตรวจ... / Checking..."));
    progress->setRange(0, 0); // busy until the last item
    againButton->setEnabled(false);

    // Each hand-back is queued to the window's thread, and dropped once the window is gone:
    // false then, and while the program ends.
    const auto post = [alive = alive_](std::function<void(TSystemCheck_f*)> work) {
        // Runs on the checks' thread. The mutex is held while the window is read and the call
        // queued, so the destructor cannot clear the window in between.
        std::lock_guard lock(alive->mutex);
        TSystemCheck_f* window = alive->window;
        if (window) {
            QMetaObject::invokeMethod(
                window, [window, work = std::move(work)] { work(window); }, Qt::QueuedConnection);
        }
        return window != nullptr && !CheckThreads().stopping;
    };
    auto done = std::make_shared<std::atomic<bool>>(false);
    // run_ is copied into the thread, so the checks keep their own function even if the window is
    // deleted.
    std::thread thread([run = run_, post, done] {
        TChecklist list;
        // A thrown std::exception becomes a single failed item, so AllDone still runs, running_ is
        // reset and Check again is enabled.
        try {
            list = run([post](const TCheckItem& item) {
                return post([item](TSystemCheck_f* window) { window->ItemDone(item); });
            });
        } catch (const std::exception& e) {
            const QString text = QString::fromUtf8(e.what());
            TCheckItem failed;
            failed.id = QStringLiteral("check");
            failed.group = QStringLiteral("Check");
            failed.label = {QStringLiteral("การตรวจ"), QStringLiteral("The check")};
            failed.state = TCheckState::Fail;
            failed.reason = {text, text};
            list.items.append(failed);
            post([failed](TSystemCheck_f* window) { window->ItemDone(failed); });
        }
        // The whole list goes to AllDone, including any failed item appended above, and AllDone
        // counts failures from it rather than from the items shown.
        post([list](TSystemCheck_f* window) { window->AllDone(list); });
        *done = true;
    });
    // Ownership of the thread passes to the registry; the window never joins it, so the window's
    // thread never waits on it.
    CheckThreads().Add(std::move(thread), std::move(done));
}

void TSystemCheck_f::ItemDone(const TCheckItem& item) {
    ++items_;
    statusLabel->setText(
        QStringLiteral("กำลังตรวจ... / Checking... (%1) %2").arg(items_).arg(item.label.en));
    // A failed item in red, a warning in brown, so they stand out in a long list.
    const QString colour = item.state == TCheckState::Fail   ? QStringLiteral("#b00000")
                           : item.state == TCheckState::Warn ? QStringLiteral("#8a5a00")
                                                             : QString();
    // Escaped so that < or & in an item's text shows as written; newlines become <br>, and
    // pre-wrap keeps runs of spaces.
    const QString text = CheckItemText(item).trimmed().toHtmlEscaped().replace(
        QLatin1Char('\n'), QStringLiteral("<br>"));
    listMemo->appendHtml(
        QStringLiteral("<span style=\"white-space:pre-wrap;%1\">%2</span>")
            .arg(colour.isEmpty() ? QString() : QStringLiteral("color:") + colour, text));
}

void TSystemCheck_f::AllDone(const TChecklist& list) {
    running_ = false;
    progress->setRange(0, 1);
    progress->setValue(1);
    againButton->setEnabled(true);
    int failed = 0;
    // Only Fail counts. Two failures and one warning report "2 item(s) failed" and emit
    // Finished(false); warnings alone emit Finished(true).
    for (const TCheckItem& item : list.items) {
        failed += item.state == TCheckState::Fail ? 1 : 0;
    }
    statusLabel->setText(failed == 0
                             ? QStringLiteral("ผ่านทุกข้อ / Every item passed")
                             : QStringLiteral("ไม่ผ่าน %1 ข้อ / %1 item(s) failed").arg(failed));
    emit Finished(failed == 0);
}

QString TSystemCheck_f::Text() const {
    return listMemo->toPlainText();
}
