#pragma once

#include <QLabel>
#include <QString>

#include <memory>
#include <vector>

namespace qln {

// A plain-text, word-wrapped label for text that grows while it is shown: an
// AI answer streamed token by token, or a long look-up result.
//
// A QLabel lays out its whole text again for every size question and every
// paint, and a scroll area asks for many widths on each change, so a label
// holding thousands of characters stalls the GUI thread on every token. This
// label keeps its layout per width in blocks of finished lines: appending
// text lays out only the line it joins and what was added, heights are sums
// of the finished blocks, and a paint draws only the blocks it exposes.
//
// The text is the QLabel's own (text(), setText()), so anything set through
// QLabel is shown too; appendText is the cheap road for growth.
//
// Threads: GUI thread only.
class StreamedTextLabel : public QLabel {
    Q_OBJECT
public:
    explicit StreamedTextLabel(const QString& text = QString(), QWidget* parent = nullptr);
    ~StreamedTextLabel() override;

    void appendText(const QString& more);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct WidthLayout;
    // The layout of the current text at this text width, brought up to date.
    WidthLayout& layoutFor(int textWidth) const;
    void dropLayouts() const;
    int frameIndent(bool forPaint) const;
    int textWidthOf(int widgetWidth) const;

    mutable std::vector<std::unique_ptr<WidthLayout>> layouts;
    // The text the layouts were made for: a longer text that begins with it
    // only extends them.
    mutable QString laidOutText;
    mutable quint64 useCounter = 0;
    int paintWidth = -1;
};

}  // namespace qln
