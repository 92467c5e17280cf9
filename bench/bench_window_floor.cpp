// The least a Qt Widgets program with one window costs: the floor beside which
// bench/windows_start.sh measures the companion's start-up and idle memory
// (under Wine for the Windows build).
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("floor"));
    window.setWindowTitle(QStringLiteral("floor"));
    window.resize(880, 560);
    window.show();
    return app.exec();
}
