#pragma once

#include <QMainWindow>

namespace qln {

class PlayerEngine;

// The main window: the composition root of the user interface. It drives the
// one PlayerEngine it is given and never owns it. GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(PlayerEngine* engine, QWidget* parent = nullptr);
    ~MainWindow() override;

public slots:
    // Plays a video URL; without a video player the URL plays as an audio stream.
    void openVideoStream(const QString& url);

private:
    PlayerEngine* engine_;
};

}  // namespace qln
