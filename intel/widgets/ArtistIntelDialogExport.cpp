// ArtistIntelDialog: the HTML of every tab and the exported report files.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include "intel/widgets/ArtistIntelDialog.h"
#include "intel/widgets/ArtistReportThemes.h"
#include "platform/AppVersion.h"
#include "platform/DesktopLauncher.h"
#include "platform/WholeFileWrite.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

const char* const kMusicBrainzSite = "https://musicbrainz.org";
// Already HTML, so it is joined on after the values around it have been escaped; passed through
// the escaping itself it would show as literal entity text.
const QString kSeparator = QStringLiteral(" &nbsp;\u00B7&nbsp; ");

// Malformed JSON, an empty string or a top level that is not an array all come back as an empty
// array, so callers need only one emptiness test and report no parse error.
QJsonArray parseArray(const std::string& json) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
}

// Tests the form alone, 8-4-4-4-12 hex digits in either case, not whether such an entry exists.
// The expression is static so that it is compiled once, not for every table row.
bool isUuid(const QString& text) {
    static const QRegularExpression uuid(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    return uuid.match(text).hasMatch();
}

// Strict parsing makes a malformed address invalid instead of having it repaired. A relative path
// or a bare "#part" fails too, because it has no scheme, and so does an http address without a
// host.
bool isWebAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

// Takes out every link and image of the document whose address is not a web
// address: the AI's Markdown may hold javascript:, data: or file: links, and
// the page goes to the desktop's browser. A link's text stays as plain text.
void keepWebAddressesOnly(QTextDocument& document) {
    // One run of text or one image to change later. The position and length count characters of
    // the document; the format is kept so that the rest of the run's look can be put back once the
    // link is gone.
    struct Refused {
        int position, length;
        QTextCharFormat format;
        bool image;
    };
    // Finding and changing are two separate passes: editing the document during the walk would
    // disturb the block and fragment iterators.
    QList<Refused> refused;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // The two tests are independent. A good image inside a bad link stays and only loses
            // the link; a bad image is deleted together with any link around it. An anchor without
            // an address is left as it is.
            const bool image = format.isImageFormat() && !isWebAddress(format.toImageFormat().name());
            const bool link = format.isAnchor() && !format.anchorHref().isEmpty() && !isWebAddress(format.anchorHref());
            if (image || link) refused.append({fragment.position(), fragment.length(), format, image});
        }
    }
    // From the end, so the positions still ahead stay valid.
    for (auto it = refused.crbegin(); it != refused.crend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        if (it->image) {
            cursor.removeSelectedText();
            continue;
        }
        // The format is edited and set whole, because merging a format can add or change
        // properties but cannot take the address out. The run's other properties, such as bold,
        // survive.
        QTextCharFormat format = it->format;
        format.setAnchor(false);
        format.clearProperty(QTextFormat::AnchorHref);
        cursor.setCharFormat(format);
    }
}

// The file name in `folder` for `base`, with a number added when this export
// has already written a file of that name.
QString uniquePath(const QString& folder, const QString& base, QSet<QString>& used) {
    // Names are compared in lower case, since on a file system that ignores case "Tour" and "tour"
    // would be one file and the second write would replace the first. With "X_Tour" used, "X_tour"
    // becomes "X_tour_2", and the next one "X_tour_3".
    QString name = base;
    for (int n = 2; used.contains(name.toLower()); ++n) name = QString("%1_%2").arg(base, QString::number(n));
    used.insert(name.toLower());
    return folder + "/" + name + ".html";
}

}  // namespace

// --- Page builders ---------------------------------------------------------

QString ArtistIntelDialog::attributeEscaped(const QString& text) {
    // toHtmlEscaped leaves the single quote alone, yet the pages here put attributes in single
    // quotes, so an unescaped one would end the attribute early. It has to be replaced last: done
    // first, the ampersand of its entity would itself be escaped.
    return text.toHtmlEscaped().replace('\'', "&#39;");
}

// For example "R&B: Live  '91" loses the ampersand, colon and quote, has its double blank reduced
// to one and ends as "RB_Live_91". A name with no allowed character at all, such as one wholly in
// another script, gives an empty string, so callers need a fallback.
QString ArtistIntelDialog::safeName(const QString& name) {
    static const QRegularExpression unsafe("[^A-Za-z0-9_\\- ]");
    QString safe = name;
    safe.remove(unsafe);
    return safe.simplified().replace(' ', '_');
}

QString ArtistIntelDialog::markdownToHtml(const QString& markdown) {
    if (markdown.isEmpty()) return QString();
    // AI text is Markdown without raw HTML: what a fetched page steered into
    // the answer is shown as text, never run or styled.
    QTextDocument document;
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                                   QTextDocument::MarkdownNoHTML));
    // Has to come between parsing and toHtml: only the parsed document has links and images as
    // formats that can be checked one by one, and whatever is left in it goes into the page.
    keepWebAddressesOnly(document);
    // toHtml writes a complete page, but callers put this text inside a page of their own, so only
    // the inside of the body is returned. The body tag carries attributes, hence the search for
    // its closing bracket: with that at 20 and the end tag at 24, the three characters from 21 are
    // taken. If the tags are not found, the whole text is returned.
    const QString html = document.toHtml();
    const int body = html.indexOf("<body");
    const int end = html.lastIndexOf("</body>");
    if (body < 0 || end < 0) return html;
    const int open = html.indexOf('>', body);
    if (open < 0 || open > end) return html;
    return html.mid(open + 1, end - open - 1);
}

// The body goes in as it is, so whoever builds it must have escaped its values. Joining strings
// instead of using arg leaves percent signs in the body untouched. Style and script must come from
// the same theme index.
QString ArtistIntelDialog::buildPage(const QString& body) const {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\" viewport=\"width=device-width,initial-scale=1\">" +
           ArtistReportThemes::styleBlock(themeIndex) + "</head><body>" + body +
           ArtistReportThemes::scriptBlock(themeIndex) + "</body></html>";
}

QString ArtistIntelDialog::discographyHtml(const std::string& json) {
    const QJsonArray releases = parseArray(json);
    if (releases.isEmpty()) return "<p style='color:#64748b;font-style:italic;'>No discography data.</p>";
    QString out = QString::fromUtf8(
                      "<div class='section-header'><strong>Complete Discography</strong> \u2014 %1 "
                      "releases</div>")
                      .arg(releases.size());
    out += "<table><tr><th>Year</th><th>Title</th><th>Type</th></tr>";
    // The index ties three things together: the slot chosen for a release, its entry in looks and
    // the order of the bands in the table. A new group needs all of them changed, and the loop
    // bound as well.
    QList<QJsonObject> groups[4];  // Album, EP, Single, Other
    for (const QJsonValue& value : releases) {
        const QJsonObject release = value.toObject();
        const QString type = release.value("type").toString();
        // The match is exact and case-sensitive: "Album" goes to slot 0, while "album", "Live" or
        // a missing type falls into slot 3. Within a slot the releases keep the order of the JSON.
        const int group = type == "Album" ? 0 : type == "EP" ? 1 : type == "Single" ? 2 : 3;
        groups[group].append(release);
    }
    static const char* const looks[4][3] = {{"#1e293b", "#14b8a6", "Studio Albums"},
                                            {"#162032", "#0891b2", "EPs"},
                                            {"#1e293b", "#94a3b8", "Singles"},
                                            {"#162032", "#64748b", "Other"}};
    for (int g = 0; g < 4; ++g) {
        // Empty groups get no band. Two releases of type "Album" and one "Live" give "Studio
        // Albums (2)" and "Other (1)", and nothing for EPs or singles.
        if (groups[g].isEmpty()) continue;
        out += QString::fromUtf8(
                   "<tr><td colspan='3' style='background:%1;color:%2;font-weight:bold;padding:6px "
                   "10px;border-left:3px solid %2;'>\u25B6 %3 (%4)</td></tr>")
                   .arg(looks[g][0], looks[g][1], looks[g][2], QString::number(groups[g].size()));
        discographyRows(out, groups[g]);
    }
    out += "</table>";
    return out;
}

// Appends rows only; the caller opens and closes the table. Fields are read as JSON strings, so a
// missing one, or a year stored as a number, gives an empty cell.
void ArtistIntelDialog::discographyRows(QString& output, const QList<QJsonObject>& releases) {
    for (const QJsonObject& release : releases) {
        const QString type = release.value("type").toString();
        const QString mbid = release.value("mbid").toString();
        // Escaped before it is wrapped in the link, because the finished link must go into the row
        // as markup and cannot be escaped afterwards.
        QString title = release.value("title").toString().toHtmlEscaped();
        // Only a well-formed id goes into the link.
        if (isUuid(mbid)) {
            title = QString("<a href='%1/release-group/%2'>%3</a>").arg(kMusicBrainzSite, mbid.toLower(), title);
        }
        output += QString("<tr><td class='year'>%1</td><td>%2</td><td class='type-%3'>%4</td></tr>")
                      .arg(release.value("year").toString().toHtmlEscaped(), title, attributeEscaped(type.toLower()),
                           type.toHtmlEscaped());
    }
}

// Cuts at the first mention of the phrase, in any case, and keeps everything to the end of the
// report. The cut is at the phrase itself, so "## DJ Talking Points" loses its leading marks.
// Without the phrase the whole report is returned, so the script is not left empty.
QString ArtistIntelDialog::djTalkingPoints(const QString& report) {
    const int at = report.indexOf("DJ Talking Points", 0, Qt::CaseInsensitive);
    return at < 0 ? report : report.mid(at);
}

QString ArtistIntelDialog::galleryHtml(const std::string& json) {
    const QJsonArray images = parseArray(json);
    if (images.isEmpty()) {
        return QString::fromUtf8(
            "<div style='text-align:center;padding:48px 20px;'><div style='font-size:36px;'>\U0001F5BC</div>"
            "<div style='color:#14b8a6;font-size:14px;font-weight:600;'>No Album Art Available</div>"
            "<div style='color:#64748b;font-size:12px;font-style:italic;'>Cover art loads from the MusicBrainz "
            "Cover Art Archive.</div></div>");
    }
    // The gallery brings its own style block because its cards use class names; exportBody lays
    // out its images with inline styles instead and does not need this block.
    QString out =
        "<style>"
        ".gallery-header { text-align: center; padding: 16px 0 8px; }"
        ".gallery-header h2 { color: #14b8a6; font-size: 18px; }"
        ".gallery-header p { color: #64748b; font-size: 11px; }"
        ".gallery-grid { display: flex; flex-wrap: wrap; justify-content: center; gap: 16px; padding: 12px 16px; }"
        ".gallery-card { width: 200px; background: #1e293b; border-radius: 1px; "
        "box-shadow: 0 2px 8px rgba(0,0,0,0.3); transition: transform 0.2s, box-shadow 0.2s; }"
        ".gallery-card:hover { transform: translateY(-3px); box-shadow: 0 6px 16px rgba(0,0,0,0.45); }"
        ".gallery-card img { width: 200px; height: 200px; object-fit: cover; display: block; }"
        ".gallery-card .caption { padding: 8px 10px; font-size: 10px; color: #94a3b8; text-align: center; "
        "background: #0f172a; border-top: 1px solid #1e3a5f; }"
        "</style>";
    out += QString::fromUtf8(
               "<div class='gallery-header'><h2>\U0001F3A8 Album Art Gallery</h2><p>%1 cover art images "
               "from MusicBrainz Cover Art Archive</p></div>")
               .arg(images.size());
    out += "<div class='gallery-grid'>";
    // Counts the cards written, not the entries read, so a skipped address leaves no gap in the
    // numbering.
    int written = 0;
    for (const QJsonValue& value : images) {
        const QString url = value.toString();
        // Only web addresses become links and images.
        if (url.isEmpty() || !isWebAddress(url)) continue;
        ++written;
        // All values go in through one arg call, which fills the placeholders in a single pass. An
        // address may hold percent escapes such as %1A, and a chain of calls could take the start
        // of one for a placeholder.
        out += QString(
                   "<div class='gallery-card'><a href='%1' target='_blank'><img src='%1' alt='Cover Art %2' "
                   "/></a><div class='caption'>Cover %2 of %3</div></div>")
                   .arg(attributeEscaped(url), QString::number(written), QString::number(images.size()));
    }
    out += "</div>";
    return out;
}

// --- Exports ---------------------------------------------------------------

QString ArtistIntelDialog::exportBody(const ArtistIntelProfile& p) const {
    // The overview and the DJ script come from the same text: the script is its tail from the
    // talking points on, or a repeat of the whole when that phrase is missing.
    const QString text = QString::fromStdString(p.profile_text);
    const QString overview = markdownToHtml(text);
    const QString discography = discographyHtml(p.discography_json);
    const QString djScript = markdownToHtml(djTalkingPoints(text));
    QString images;
    const QJsonArray urls = parseArray(p.band_images_json);
    if (urls.isEmpty()) {
        images = "<p style='color:#64748b;font-style:italic;'>No images available.</p>";
    } else {
        images = "<div style='display:flex;flex-wrap:wrap;gap:12px;margin:12px 0;'>";
        for (const QJsonValue& value : urls) {
            const QString url = value.toString();
            if (url.isEmpty() || !isWebAddress(url)) continue;
            images += QString(
                          "<a href='%1' target='_blank'><img src='%1' alt='Album Art' "
                          "style='width:180px;height:180px;object-fit:cover;border-radius:1px;border:1px solid "
                          "#1e3a5f;box-shadow:0 2px 6px rgba(0,0,0,0.15);'></a>")
                          .arg(attributeEscaped(url));
        }
        images += "</div>";
    }
    const QString generated = QString::fromStdString(p.generated_at);
    QString body;
    body +=
        "<div style='background:#1e293b;border-bottom:2px solid #14b8a6;padding:18px 24px;"
        "margin:-4px -6px 20px -6px;'>";
    body += "<h1>" + QString::fromStdString(p.artist_name).toHtmlEscaped() + "</h1>";
    // Each value is escaped by itself and the separators are added raw. The header shows only the
    // first ten characters of the generation time; the footer shows all of it.
    body += "<div style='color:#94a3b8;font-size:12px;'>Version " + QString::number(p.version) + kSeparator +
            "Generated: " + generated.left(10).toHtmlEscaped() + kSeparator +
            "Backend: " + QString::fromStdString(p.ai_backend).toHtmlEscaped() + kSeparator +
            "Model: " + QString::fromStdString(p.ai_model).toHtmlEscaped() + "</div></div>";
    // These targets must match the anchor names written below. They can be plain fragments because
    // they are added after markdownToHtml, whose filter would refuse an address without a scheme.
    body += QString::fromUtf8(
        "<p style='color:#94a3b8;font-size:12px;'>Jump to: "
        "<a href='#overview' style='margin-right:12px;'>\U0001F4CB Overview</a>"
        "<a href='#discography' style='margin-right:12px;'>\U0001F4BF Discography</a>"
        "<a href='#images' style='margin-right:12px;'>\U0001F5BC Images</a>"
        "<a href='#djscript'>\U0001F4FB DJ Script</a></p>");
    body += QString::fromUtf8("<a name='overview'></a><div class='section-header'>\U0001F4CB Overview</div>") +
            overview + "<hr>";
    body += QString::fromUtf8("<a name='discography'></a><div class='section-header'>\U0001F4BF Discography</div>") +
            discography + "<hr>";
    body += QString::fromUtf8(
                "<a name='images'></a><div class='section-header'>\U0001F5BC Images &amp; Album "
                "Art</div>") +
            images + "<hr>";
    body += QString::fromUtf8(
                "<a name='djscript'></a><div class='section-header'>\U0001F4FB DJ Script &amp; "
                "Talking Points</div>") +
            djScript;
    body +=
        "<hr><p style='text-align:center;color:#A0A8B8;font-size:10px;margin-top:20px;'>Generated by Quillon AI "
        "Artist Intel" +
        kSeparator + QString::fromUtf8(kWebsiteUrl).toHtmlEscaped() + kSeparator + generated.toHtmlEscaped() + "</p>";
    return body;
}

// Writes the version at currentVersion. saveCombinedReport also runs through here, after placing a
// temporary profile in the list, so this method must finish its work before it returns.
void ArtistIntelDialog::onSaveAsHtml() {
    if (profiles.isEmpty() || currentVersion >= profiles.size()) return;
    // Refers into the list and is used again after the file box, so the list must not change until
    // the page has been built.
    const ArtistIntelProfile& p = profiles[currentVersion];
    QString safeArtist = safeName(QString::fromStdString(p.artist_name));
    // Without this, a name that safeName empties would give a proposal starting with the
    // underscore.
    if (safeArtist.isEmpty()) safeArtist = "Artist";
    const QString proposed = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/" + safeArtist +
                             QString("_ArtistIntel_v%1.html").arg(p.version);
    const QString path = Prompts::current().saveFileName(this, "Save Artist Intel Report as HTML", proposed,
                                                         "HTML Files (*.html *.htm);;All Files (*)");
    if (path.isEmpty()) return;
    // Written whole or not at all: a failed write leaves any earlier file.
    if (!writeWholeFile(path, buildPage(exportBody(p)).toUtf8())) {
        Prompts::current().warning(this, "Save Failed", QString("Could not write to:\n%1").arg(path));
        return;
    }
    if (Prompts::current().question(this, "Report Saved", QString("Saved to:\n%1\n\nOpen in browser?").arg(path),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes) {
        // fromLocalFile encodes characters such as "#" or "%" in the path, which would otherwise
        // be read as parts of an address.
        DesktopLauncher::current().openUrl(QUrl::fromLocalFile(path));
    }
}

void ArtistIntelDialog::showExportMenu() {
    // The menu is placed by the button, and both exports need report text, so without either
    // nothing opens.
    if (reportText.isEmpty() || !saveHtmlButton) return;
    QString safeArtist = safeName(intelData.artist);
    if (safeArtist.isEmpty()) safeArtist = "Artist";
    QMenu menu(saveHtmlButton);
    menu.setStyleSheet(
        "QMenu { background: #111827; color: #e2e8f0; border: 1px solid #1e3a5f; }"
        "QMenu::item:selected { background: #14b8a6; color: #0f172a; }");
    menu.addAction(QString::fromUtf8("\U0001F4CB  Save Combined Report..."), this,
                   &ArtistIntelDialog::saveCombinedReport);
    menu.addAction(QString::fromUtf8("\U0001F4C2  Save Each Report Individually..."), this,
                   [this, safeArtist] { saveEachReport(safeArtist); });
    const QPoint corner = saveHtmlButton->mapToGlobal(QPoint(0, 0));
    // Opens the menu upwards, its lower edge at the button's top: with the button at y 700 and a
    // menu 60 high, it starts at 640. The size hint is used because the menu has not been shown
    // yet and has no final size. exec returns only once the menu is closed, so a menu on the stack
    // is enough.
    menu.exec(corner - QPoint(0, menu.sizeHint().height()));
}

void ArtistIntelDialog::saveCombinedReport() {
    ArtistIntelProfile combined;
    combined.artist_name = intelData.artist.toStdString();
    combined.profile_text = fullReportText().toStdString();
    combined.band_images_json = intelData.bandImagesJson.toStdString();
    combined.discography_json = intelData.discographyJson.toStdString();
    combined.version = 1;
    // onSaveAsHtml reads only this list and the index, so the unsaved report is lent to it as the
    // sole version and removed afterwards. Whatever the list held before is not restored, so this
    // must not be called while loaded versions are still needed.
    profiles = {combined};
    currentVersion = 0;
    onSaveAsHtml();
    profiles.clear();
    currentVersion = 0;
}

void ArtistIntelDialog::saveEachReport(const QString& safeArtist) {
    const QString folder = Prompts::current().existingDirectory(
        this, "Select folder for individual reports",
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return;
    QSet<QString> used;
    int count = 0;
    // Used for every file, so that all of them share one set of taken names. Only successful
    // writes are counted: the closing message gives the number of files written, which can be
    // lower than the number tried.
    auto write = [&](const QString& base, const QString& markdown) {
        if (writeWholeFile(uniquePath(folder, base, used), buildPage(markdownToHtml(markdown)).toUtf8())) ++count;
    };
    write(safeArtist + "_Overview", reportText);
    // The map runs in key order, so the numbering is the same on each export. Sections "Tour!" and
    // "Tour?" both reduce to "Tour"; the first gets the plain name and the second "_2". The
    // overview is written before them, so a section called "Overview" is the one that gets a
    // number.
    for (auto it = researchTexts.cbegin(); it != researchTexts.cend(); ++it) {
        QString section = safeName(it.key());
        if (section.isEmpty()) section = "Section";
        write(safeArtist + "_" + section, it.value());
    }
    write(safeArtist + "_DJ_Script", djTalkingPoints(reportText));
    Prompts::current().information(this, "Reports Saved",
                                   QString("Saved %1 individual reports to:\n%2").arg(QString::number(count), folder));
}

}  // namespace qln
