#pragma once

#include "TestDatabase.h"
#include "data/DSDMu.h"
#include "platform/Report.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// A data module connected through its own settings file to a fresh test database, with the
// messages it would show collected instead.
class DsdmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        previousHandler = SetMessageHandler([this](const QString& text) { messages << text; });
        dm.brenk_ini_file = db.WriteSettings(folder.path());
        dm.CheckConnection_brenk();
        dm.CheckConnection();
        ASSERT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
    }
    void TearDown() override { SetMessageHandler(previousHandler); }

    TestDatabase db;
    QTemporaryDir folder;
    TDSDM dm;
    QStringList messages;
    MessageHandler previousHandler;
};

inline std::string S(const QString& text) {
    return text.toStdString();
}
