#pragma once

#include <QString>

namespace qln::test {

// Redirects this process's stderr into a file of the test's own while alive,
// so a test can check the "[Component] ..." lines the code under test prints.
// text() ends the capture, echoes the lines back into the test log and
// returns them.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QString text();

private:
    void restore();

    QString path_;
    int saved_ = -1;
};

}  // namespace qln::test
