/*
 * Runs the desk's system check from the command line without opening a window. IsCheckCommand
 * looks for --check anywhere among the arguments. RunCheckCommand then sets up a console Qt
 * application, reads the remaining options and finds the settings file. It runs the checks and
 * returns the checklist's result as the exit status.
 */
#include "app/CheckCommand.h"

#include "calling/DeskCheck.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

const char* const kUsage =
    "usage: varnel --check [--json] [--settings FILE]\n"
    "Checks what the desk needs (settings, database, speech, MOPH, call log) and prints one line\n"
    "per item. The settings file is the one the desk reads, or FILE. Exit status 0 when every\n"
    "item passed, 1 when one failed.\n";

} // namespace

bool IsCheckCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0) {
            return true;
        }
    }
    return false;
}

int RunCheckCommand(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The user's configuration folder is named after the program, as the desk's is.
    QCoreApplication::setApplicationName(QStringLiteral("Varnel"));
    bool json = false;
    QString settingsFile;
    for (int i = 1; i < argc; ++i) {
        // --check itself is skipped here, so it may stand at any position among the options.
        if (std::strcmp(argv[i], "--check") == 0) {
        } else if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc) {
            settingsFile = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    const TSettingsFileFound found =
        settingsFile.isEmpty() ? DeskSettingsFile() : DeskSettingsFileAt(settingsFile);
    // An empty settingsFile means no --settings was given, so the desk's usual settings file is
    // located.
    return PrintChecklist(RunDeskCheck(found), json);
}
