#pragma once

#include <QApplication>

#include <memory>

namespace qln {

class PlayerEngine;

// The application object: names the program for settings and paths, sets
// icon and style, and owns the one playback engine for the whole run.
// GUI thread only.
class App : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);
    ~App() override;

    PlayerEngine* engine() const { return engine_.get(); }

private:
    std::unique_ptr<PlayerEngine> engine_;
};

}  // namespace qln
