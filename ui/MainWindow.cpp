#include "ui/MainWindow.h"

#include "audio/PlayerEngine.h"

namespace qln {

MainWindow::MainWindow(PlayerEngine* engine, QWidget* parent) : QMainWindow(parent), engine_(engine) {}

MainWindow::~MainWindow() = default;

void MainWindow::openVideoStream(const QString& url) {
    if (engine_) engine_->loadStream(url);
}

}  // namespace qln
