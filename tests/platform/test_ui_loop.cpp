// Waits of the user-interface thread nested in one another: an outer wait whose answer has come
// returns after the inner one, and meanwhile the wait sign names what is still awaited.
#include "platform/UiLoop.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

TEST(NestedWaits, TheSignNamesTheInnermostUnansweredWait) {
    QStringList shown; // what the sign said, "-" when it went
    UiLoop::SetWaitIndicator([&shown](bool waiting, const QString& what) {
        shown << (waiting ? what : QStringLiteral("-"));
    });
    UiLoop::TCompletion outer;
    UiLoop::TCompletion inner;
    // Input handled during the outer wait (a request) makes a statement that takes longer than
    // the request's answer and than the sign's second.
    QTimer::singleShot(50, [&] {
        QTimer::singleShot(100, [&outer] { outer.Complete(); });
        QTimer::singleShot(1600, [&inner] { inner.Complete(); });
        UiLoop::Await(inner, QStringLiteral("the database"));
    });
    UiLoop::Await(outer, QStringLiteral("the MOPH Alert service"));
    EXPECT_TRUE(inner.Done());
    EXPECT_EQ(shown.join(QStringLiteral(" | ")).toStdString(), "the database | -");

    // An inner wait answered first gives the sign back to the outer one, still unanswered.
    shown.clear();
    UiLoop::TCompletion request;
    UiLoop::TCompletion statement;
    QTimer::singleShot(50, [&] {
        QTimer::singleShot(1300, [&statement] { statement.Complete(); });
        UiLoop::Await(statement, QStringLiteral("the database"));
        QTimer::singleShot(300, [&request] { request.Complete(); });
    });
    UiLoop::Await(request, QStringLiteral("the MOPH Alert service"));
    EXPECT_EQ(shown.join(QStringLiteral(" | ")).toStdString(),
              "the database | the MOPH Alert service | -");
    UiLoop::SetWaitIndicator({});
}
