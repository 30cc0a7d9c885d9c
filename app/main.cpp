#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillon");
    QApplication::setOrganizationName("Vardex");
    QMainWindow window;
    window.show();
    return app.exec();
}
