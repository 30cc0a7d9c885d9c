// StreamedTextLabel offscreen: a text grown token by token, measured and
// painted along the way, must end exactly like the same text set at once,
// and ordinary text must measure as a QLabel measures it.
#include <QImage>
#include <QtTest>

#include "intel/widgets/StreamedTextLabel.h"
#include "support/TestMain.h"

using namespace qln;

namespace {

const char kStyle[] = "QLabel { background: transparent; color: #e2e8f0; font-size: 11px; padding: 4px 2px; }";

void styleLike(QLabel& label) {
    label.setStyleSheet(kStyle);
    label.setContentsMargins(6, 4, 6, 6);
    label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label.ensurePolished();
}

QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    widget.render(&image);
    return image;
}

}  // namespace

class StreamedTextLabelTest : public QObject {
    Q_OBJECT

private slots:
    void growsLikeTheWholeText_data() {
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<bool>("likeQLabel");  // only words that fit a line
        QStringList words, paragraphs, blankLines, longWord, controls;
        for (int i = 0; i < 1500; ++i) {
            static const char* w[] = {" the", " band", " recorded", " this", " in", " 1972,", " and", " it"};
            words << w[i % 8];
            paragraphs << (i % 40 == 39 ? QString(".\n") : QString(w[i % 8]));
            blankLines << (i % 25 == 24 ? QString("\n\n\n") : QString(w[i % 8]));
            longWord << (i % 300 == 299 ? QString(" ") : QString("kkkkkkk"));
            controls << QString("x\x01\x1b[2J\ry ");
        }
        QTest::newRow("one paragraph of words") << words << true;
        QTest::newRow("paragraphs") << paragraphs << true;
        QTest::newRow("blank lines") << blankLines << true;
        QTest::newRow("words longer than a line") << longWord << false;
        QTest::newRow("control characters") << controls << false;
    }
    void growsLikeTheWholeText() {
        QFETCH(QStringList, tokens);
        QFETCH(bool, likeQLabel);
        const QList<int> widths{120, 200, 333};

        StreamedTextLabel streamed;
        styleLike(streamed);
        streamed.resize(200, 100);
        streamed.show();
        for (int i = 0; i < tokens.size(); ++i) {
            streamed.appendText(tokens.at(i));
            // Measured and painted at several widths while it grows, as a
            // scroll area and the screen would.
            if (i % 37 == 0)
                for (int w : widths) streamed.heightForWidth(w);
            if (i % 101 == 0) {
                streamed.resize(200, streamed.heightForWidth(200));
                rendered(streamed);
            }
        }
        const QString all = tokens.join(QString());
        QCOMPARE(streamed.text(), all);

        StreamedTextLabel whole(all);
        styleLike(whole);
        QLabel plain(all);
        plain.setWordWrap(true);
        styleLike(plain);
        for (int w : widths) {
            QCOMPARE(streamed.heightForWidth(w), whole.heightForWidth(w));
            if (likeQLabel) QCOMPARE(streamed.heightForWidth(w), plain.heightForWidth(w));
        }
        const int height = whole.heightForWidth(200);
        QVERIFY(height > 20 * streamed.fontMetrics().height());
        streamed.resize(200, height);
        whole.resize(200, height);
        QCOMPARE(rendered(streamed), rendered(whole));
    }

    // Any other change of the text starts over; a style change re-measures.
    void replacedAndRestyled() {
        StreamedTextLabel label(QString("word ").repeated(400));
        label.resize(150, 100);
        const int tall = label.heightForWidth(150);
        label.setText("short");
        QCOMPARE(label.heightForWidth(150), label.contentsMargins().top() + label.contentsMargins().bottom() +
                                                QFontMetrics(label.font()).height());
        label.appendText(QString(" word").repeated(400));
        const int before = label.heightForWidth(150);
        QVERIFY(before >= tall);
        label.setStyleSheet("QLabel { font-size: 22px; }");
        label.ensurePolished();
        QVERIFY(label.heightForWidth(150) > before);
    }
};

QLN_TEST_MAIN(StreamedTextLabelTest)
#include "StreamedTextLabelTest.moc"
