#pragma once

#include "TestDatabase.h"
#include "platform/AppPaths.h"
#include "app/Connecting_u.h"
#include "app/start_u.h"
#include "calling/CallingPanel.h"
#include "data/DSDMu.h"
#include "platform/Report.h"
#include "platform/Speech.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

inline std::string S(const QString& text) {
    return text.toStdString();
}

// Lets events run until done() holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A speech platform with a given number of voices that says nothing.
class CountedVoices : public TSpeechVoice {
public:
    explicit CountedVoices(int count) : count_(count) {}
    QStringList Voices() const override {
        QStringList voices;
        for (int i = 0; i < count_; ++i) {
            voices << QStringLiteral("voice %1").arg(i);
        }
        return voices;
    }

protected:
    void SpeakLocked(const QString&, int) override {}

private:
    int count_;
};

// The hospital's own rows that every desk reads as it starts (its name and code, the system
// variables); exec runs one statement as root on the hospital database.
inline void FillHospitalConfiguration(const std::function<void(const QString&)>& exec) {
    exec("insert into opdconfig (hospitalcode, hospitalname) values ('99999', "
         "'โรงพยาบาลทดสอบ')");
    exec("insert into sys_var (sys_name, sys_value) values ('hn_digit', '9'), "
         "('SEPARATE_IMAGE_SERVER', 'N'), ('SEPARATE_IMAGE_DATABASE', ''), "
         "('auto_service_time_cut1', '12:00'), ('auto_service_time_cut2', '16:00')");
}

// A main window on a fresh hospital database, its files in a folder of its own, the messages
// it would show collected.
class StartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        SetFilesFolder(folder.path());
        previousHandler = SetMessageHandler([this](const QString& text) { messages << text; });
        FillHospitalConfiguration([this](const QString& sql) { db.Exec(sql); });
    }
    void TearDown() override {
        window.reset();
        SetSpeechVoiceFactory({});
        SetMessageHandler(previousHandler);
        SetFilesFolder(QString());
    }

    void WriteSettings(const QStringList& extra = {}) { db.WriteSettings(folder.path(), extra); }

    Tstart_f& Open(int voices = 3) {
        SetSpeechVoiceFactory(
            [voices](const TSpeechOptions&) { return std::make_unique<CountedVoices>(voices); });
        window = std::make_unique<Tstart_f>();
        window->show();
        return *window;
    }

    bool WaitReady() {
        return WaitUntil([this] { return window->IsReady(); });
    }

    // Runs action on the connection settings dialog as soon as it is up (it is modal, so the
    // test cannot wait for it the ordinary way).
    void OnDialog(std::function<void(TConnecting_F&)> action) {
        dialogWatch.setInterval(20);
        QObject::disconnect(&dialogWatch, nullptr, nullptr, nullptr);
        QObject::connect(&dialogWatch, &QTimer::timeout, [this, action] {
            auto* dialog = dynamic_cast<TConnecting_F*>(QApplication::activeModalWidget());
            if (!dialog) {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* found = dynamic_cast<TConnecting_F*>(widget);
                        found && found->isVisible()) {
                        dialog = found;
                    }
                }
            }
            if (dialog && dialog->isVisible()) {
                dialogWatch.stop();
                action(*dialog);
            }
        });
        dialogWatch.start();
    }

    TestDatabase db;
    QTemporaryDir folder;
    QStringList messages;
    MessageHandler previousHandler;
    std::unique_ptr<Tstart_f> window;
    QTimer dialogWatch;
};
