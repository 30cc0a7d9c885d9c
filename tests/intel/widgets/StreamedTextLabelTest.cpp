// StreamedTextLabel offscreen: a text grown token by token, measured and
// painted along the way, must end exactly like the same text set at once,
// and ordinary text must measure as a QLabel measures it.
#include <QImage>
#include <QPainter>
#include <QTextLayout>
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
        QStringList words, paragraphs, blankLines, longWord, controls, hugeWord;
        for (int i = 0; i < 1500; ++i) {
            static const char* w[] = {" the", " band", " recorded", " this", " in", " 1972,", " and", " it"};
            words << w[i % 8];
            paragraphs << (i % 40 == 39 ? QString(".\n") : QString(w[i % 8]));
            blankLines << (i % 25 == 24 ? QString("\n\n\n") : QString(w[i % 8]));
            longWord << (i % 300 == 299 ? QString(" ") : QString("kkkkkkk"));
            controls << QString("x\x01\x1b[2J\ry ");
        }
        // One unbroken run of 64 KB between words, arriving in pieces: laid
        // out a piece at a time, where the whole paragraph would break it.
        hugeWord << words.mid(0, 40);
        for (int i = 0; i < 16; ++i) hugeWord << QString(4096, 'k');
        hugeWord << words.mid(0, 40);
        QTest::newRow("one paragraph of words") << words << true;
        QTest::newRow("paragraphs") << paragraphs << true;
        QTest::newRow("blank lines") << blankLines << true;
        QTest::newRow("words longer than a line") << longWord << false;
        QTest::newRow("control characters") << controls << false;
        QTest::newRow("a 64 KB word among words") << hugeWord << false;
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

    // A long paragraph is laid out a piece at a time, and must break exactly
    // where one layout of the whole paragraph does, and draw each line as it
    // does: right-to-left words and the numbers and Latin words among them
    // too, whose order on a line depends on the text before it (and, for
    // punctuation, after it). Drawn line by line on the same background,
    // the two images are the same, for the text set at once and for the
    // text appended word by word (its open paragraph laid out again and
    // frozen as it grows, at the width it is shown at).
    void longParagraphLikeOneLayout_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<QList<int>>("widths");
        QString words;
        for (int i = 0; i < 900; ++i) words += QString(" w%1").arg(QString(i % 13 + 1, 'o'));
        QString runs;
        for (int i = 0; i < 40; ++i) runs += " word " + QString(37 * i % 700 + 1, 'k');
        const QList<int> latinWidths{120, 333, 9000};  // the widest: fewer than three lines a piece
        QTest::newRow("words") << words << Qt::LeftToRight << false << latinWidths;
        QTest::newRow("64 KB word among words")
            << words.left(300) + QString(65536, 'k') + words.left(300) << Qt::LeftToRight << false << latinWidths;
        QTest::newRow("runs of every length") << runs << Qt::LeftToRight << false << latinWidths;
        // Words of the script, numbers (some with signs), Latin words and
        // punctuation, in an order that puts each kind at line starts and
        // ends: the cases where a piece without the text before it (or a
        // line frozen before what follows it) is drawn in another order.
        const QStringList hebrew{"שלום", "המוזיקה", "ברדיו", "שיר", "האלבום", "להקה", "בשנת", "מיליון"};
        const QStringList arabic{"مرحبا", "الموسيقى", "الإذاعة", "أغنية", "الألبوم", "فرقة", "عام", "مليون"};
        const QStringList others{"1972", "3.5", "(BBC",     "Radio)", "45%",
                                 "-12",  "DJ",  "Beatles,", "2:30",   "“Abbey Road”"};
        const auto addRows = [](const QString& name, const QString& text,
                                const QList<Qt::LayoutDirection>& directions) {
            for (const Qt::LayoutDirection direction : directions)
                for (const bool streamed : {false, true})
                    QTest::newRow(qPrintable(QString("%1, %2 label, %3")
                                                 .arg(name, direction == Qt::LeftToRight ? "LTR" : "RTL",
                                                      streamed ? "appended word by word" : "set at once")))
                        << text << direction << streamed << QList<int>{120, 333, 900};
        };
        for (const auto& [name, script] :
             {std::pair{QString("Hebrew"), hebrew}, std::pair{QString("Arabic"), arabic}}) {
            QString text;
            for (int i = 0; i < 1100; ++i) {
                const QString word =
                    i % 3 == 1 ? others.at((i * 7) % others.size()) : script.at((i * 5) % script.size());
                text += (i ? " " : "") + word + (i % 17 == 16 ? "." : i % 11 == 10 ? "," : "");
            }
            addRows(name, text, {Qt::LeftToRight, Qt::RightToLeft});
        }
        // Sentences "three words (twelve words) word": a bracket pair takes
        // its direction from the text inside it and before it, so a piece or
        // a frozen line that holds one bracket without the other, or without
        // the letter before the opening one, draws it at the other end. The
        // letter before the pair and the text inside it of either direction.
        const QStringList latin{"radio", "band", "1972", "album", "DJ", "Beatles", "song", "3.5", "live"};
        const auto sentences = [](const QStringList& script, const QStringList& other) {
            QString text;
            for (int i = 0; text.size() < 6000; ++i) {
                QStringList words;
                for (int k = 0; k < 3; ++k) words << script.at((i + k) % script.size());
                if (i % 2) words.last() = other.at(i % other.size());
                QStringList inside;
                for (int k = 0; k < 12; ++k)
                    inside << (i % 3 == 1 || (i % 3 == 2 && k % 2) ? other : script).at((i * 5 + k) % 8);
                words << "(" + inside.join(' ') + ")" << (i % 4 < 2 ? script : other).at(i % 8);
                text += (i ? " " : "") + words.join(' ') + (i % 5 == 4 ? "." : "");
            }
            return text;
        };
        addRows("Hebrew with Latin, brackets", sentences(hebrew, latin), {Qt::LeftToRight});
        addRows("Arabic with Latin, brackets", sentences(arabic, latin), {Qt::LeftToRight});
        addRows("Latin with Hebrew, brackets", sentences(latin, hebrew), {Qt::RightToLeft});
        // A paragraph that keeps the label's direction is laid out without
        // context; one that stops keeping it far into the paragraph keeps
        // the lines before; a long run of punctuation between right-to-left
        // words takes its direction from both ends (and, inside a bracket
        // pair, the pair's from the text around it).
        QString hebrewOnly;
        for (int i = 0; i < 1100; ++i)
            hebrewOnly += (i ? " " : "") + hebrew.at((i * 5) % 8) + (i % 7 == 6 ? "," : i % 9 == 8 ? " -" : "");
        addRows("Hebrew and punctuation", hebrewOnly, {Qt::RightToLeft});
        addRows("Latin, then Hebrew with Latin", words.left(3000) + sentences(hebrew, latin).left(2000),
                {Qt::LeftToRight});
        const QString rule = QString(" -.").repeated(1000);  // drawn otherwise in the other direction
        const QString hebrewSentences = sentences(hebrew, latin).left(1500);
        addRows("Hebrew with a rule line of 3,000 characters", hebrewSentences + rule + " " + hebrewSentences,
                {Qt::LeftToRight, Qt::RightToLeft});
        addRows("Hebrew with a rule line in brackets", hebrewSentences + " (Beatles" + rule + ") " + hebrewSentences,
                {Qt::LeftToRight});
        addRows("Latin with a rule line in brackets",
                words.left(600) + " (" + rule.left(1500) + " live שיר) " + words.left(600), {Qt::RightToLeft});
    }
    void longParagraphLikeOneLayout() {
        QFETCH(QString, text);
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(bool, streamed);
        QFETCH(QList<int>, widths);
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(direction);
        for (int width : widths) {
            StreamedTextLabel label(streamed ? QString() : text);
            label.setLayoutDirection(direction);
            label.setAlignment(Qt::AlignLeft | Qt::AlignTop);
            if (streamed) {
                // Shown at its width from the start, as the panel's label is.
                label.resize(width, 50);
                QImage first(label.size(), QImage::Format_ARGB32);
                label.render(&first);
                const QStringList pieces = text.split(u' ');
                for (int i = 0; i < pieces.size(); ++i) {
                    label.appendText((i ? " " : "") + pieces.at(i));
                    if (i % 3 == 0) label.heightForWidth(width);
                }
            }
            QTextLayout whole(text, label.font());
            whole.setTextOption(option);
            const qreal leading = QFontMetricsF(label.font()).leading();
            qreal y = -leading;
            whole.beginLayout();
            for (QTextLine line = whole.createLine(); line.isValid(); line = whole.createLine()) {
                line.setLineWidth(width);
                y = std::ceil(y + leading);
                line.setPosition(QPointF(0, y));
                y += line.height();
            }
            whole.endLayout();
            const int height = int(std::ceil(y));
            QCOMPARE(label.heightForWidth(width), height);

            label.resize(width, height);
            QImage expected(label.size(), QImage::Format_ARGB32);
            expected.fill(Qt::white);
            {
                QPainter painter(&expected);
                painter.setPen(label.palette().color(label.foregroundRole()));
                for (int i = 0; i < whole.lineCount(); ++i) whole.lineAt(i).draw(&painter, QPointF(0, 0));
            }
            QImage shown(label.size(), QImage::Format_ARGB32);
            shown.fill(Qt::white);
            label.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
            int differing = 0;
            for (int i = 0; i < whole.lineCount(); ++i) {
                const QTextLine line = whole.lineAt(i);
                const QRect band(0, int(line.y()), width, int(std::ceil(line.height())));
                if (shown.copy(band) != expected.copy(band)) ++differing;
            }
            QVERIFY2(
                differing == 0,
                qPrintable(QString("%1 of %2 lines differ at %3 px").arg(differing).arg(whole.lineCount()).arg(width)));
            QCOMPARE(shown, expected);
        }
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
