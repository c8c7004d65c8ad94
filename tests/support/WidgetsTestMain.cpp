// Test entry for windows: the program's own application object on Qt's offscreen platform
// (unless a display is asked for), with messages collected instead of shown.
#include "app/VarnelApplication.h"
#include "platform/Report.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TVarnelApplication app(argc, argv);
    SetMessageHandler([](const QString& text) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    });
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
