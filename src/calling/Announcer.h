#pragma once

#include "calling/CallLog.h"
#include "platform/Speech.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TDSDM;

// One call as a window hands it to the announcement.
struct TCall {
    QString hn;            // the title is looked up by it; nothing is spoken when it is empty
    QString vn;            // the department queue number is looked up by it
    QString name;          // the name spoken: the patient's name when the call was made
    QString servicePoint;  // ends both sentences
    bool byName = false;   // speak the call-by-name sentence
    bool byNumber = false; // speak the call-by-number sentence
    int voice = -1;        // position in the speech platform's voice list
    // The number of the call-by-number sentence as the caller shows it; when not given, the
    // visit's department queue number is looked up by the VN.
    bool numberGiven = false;
    QString number;
};

// The announcement of calls, for every window that calls patients.
//
// A call first takes its place in the speaking order (when its window shows); later the
// announcer reads the patient's title and the visit's department queue number, composes the
// sentences and hands them to its speaking thread, which speaks the calls strictly in the order
// of their places, each whole, never two at once. The user-interface thread never waits for
// speech. A place given up (its window went away, its lookup failed) lets the next call speak;
// a sound output that stalls is given up after its deadline and the next call speaks.
class TAnnouncer : public QObject {
public:
    class TPlace;

    // speechOptions is asked on the user-interface thread for every call.
    TAnnouncer(TDSDM& dm, std::function<TSpeechOptions()> speechOptions, QObject* parent = nullptr);
    ~TAnnouncer() override;

    // A place in the speaking order, held by the window of one call. Giving it up (or letting
    // the handle go) before it is filled lets later calls speak.
    class TPlaceHandle {
    public:
        TPlaceHandle() = default;
        TPlaceHandle(TPlaceHandle&&) noexcept;
        TPlaceHandle& operator=(TPlaceHandle&&) noexcept;
        ~TPlaceHandle();
        bool Taken() const { return static_cast<bool>(place_); }
        void GiveUp();

    private:
        friend class TAnnouncer;
        std::shared_ptr<TPlace> place_;
    };

    TPlaceHandle TakePlace();

    // The title and department queue number of a call, and its sentences, read now. names, when
    // given, gets where the patient's name stands in each sentence (none in the by-number one),
    // for the Thai voices to read it as a name.
    QStringList Sentences(const TCall& call, QList<QList<TThaiSpan>>* names = nullptr);

    // Checks the voice, composes the call's sentences and queues them in its place. Throws
    // (voice, database) without queueing anything; the place is then still the caller's to
    // give up. done runs on the user-interface thread once the sentences have been spoken or
    // have failed, unless context is gone by then. A failure is reported by the announcer, or
    // handed to failed first when one is given (and context is still there).
    void Announce(TPlaceHandle& place, const TCall& call, QObject* context,
                  std::function<void()> done,
                  std::function<void(const QString& error)> failed = {});

    // The speech settings calls are spoken with now.
    TSpeechOptions SpeechOptions() const { return speechOptions_(); }

    // Calls waiting or being spoken.
    int Pending() const;

    // Where calls are logged when its settings say so: one row for each call that says
    // something, added as its speaking begins. None: no call is logged.
    void SetCallLog(TCallLog* log) { callLog_ = log; }

private:
    struct TSpeaker;
    QStringList Compose(const TCall& call, QList<QList<TThaiSpan>>* names, QString* number);

    TDSDM& dm_;
    QPointer<TCallLog> callLog_;
    std::function<TSpeechOptions()> speechOptions_;
    std::shared_ptr<TSpeaker> speaker_;
};
