// Prints a password in the form the settings file stores it, for scripts that prepare a desk's
// settings file (the demo, the tests).
#include "data/StoredPassword.h"
#include "platform/Errors.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: encrypt-password PASSWORD\n");
        return 2;
    }
    try {
        std::printf("%s\n",
                    EncryptPassword(QString::fromLocal8Bit(argv[1])).toLatin1().constData());
    } catch (const EVarnelError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
