#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// The desk's Enter key, watched for the whole application (install on the application object).
// - A held-down Enter repeats as release and press pairs with one time stamp; the toolkit
//   now and then takes such a pair for two real key strokes. A press stamped with the time of
//   the release before it is a repeat, and a repeated Enter presses nothing.
// - Enter and Return typed while a lookup runs are held back and then given, in order, to
//   whatever has the focus once it has ended: the lookup moves the focus on (to the call
//   button), and the next Enter belongs there. A message box that is up takes its keys at once.
// - The release of an Enter pressed in another window is dropped: a message box closes on the
//   press, and its release, reaching the field below, would look up (and fail) again.
class TEnterDeferral : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    quint64 lastRelease_ = 0;
    bool pressSeen_ = false;        // an Enter is down, pressed in pressWindow_
    QPointer<QWidget> pressWindow_; // null too once that window has gone
};
