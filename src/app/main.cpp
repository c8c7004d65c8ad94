#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("Varnel: the data module is ready; the main window is not built yet.\n");
    return 0;
}
