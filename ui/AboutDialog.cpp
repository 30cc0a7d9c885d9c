/*
 * Builds the About page from three HTML pieces with the version set between them, and shows it in
 * a text browser above a Close button. The constructor asks pageHtml for the finished page once
 * and sends each clicked link to openLink, which checks the scheme before the desktop launcher
 * gets the address. Both helpers are static and use no dialog state, so they work without a
 * dialog. The look has two sources: a widget style sheet for the dialog, and the style block
 * inside the page for its text.
 */
#include "ui/AboutDialog.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/AppVersion.h"
#include "platform/DesktopLauncher.h"

namespace qln {

namespace {

// Set on the dialog, this also reaches its children, the browser and the Close button. The pressed
// rule has to stay after the hover rule: a button held down under the mouse matches both, and the
// later of two equally specific rules wins.
const char* const kDialogStyle =
    "QDialog { background: #0f172a; color: #e2e8f0; }"
    "QTextBrowser { background: #111827; border: 1px solid #1e3a5f; border-radius: 1px; font-size: 13px; }"
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #14b8a6, stop:1 #0d9488);"
    " color: #0a0e1a; border: 1px solid #0d9488; border-radius: 1px; padding: 5px 18px; font-size: 12px;"
    " font-weight: bold; }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2dd4bf, stop:1 #14b8a6); }"
    "QPushButton:pressed { background: #0d9488; }";

// Up to the version badge's "v".
const char* const kPageHead = R"(<html><head><meta charset="utf-8"><style>
body { font-family: 'Segoe UI', 'Helvetica Neue', Arial, sans-serif; margin: 20px 24px; background: #111827;
       color: #e2e8f0; font-size: 14px; line-height: 1.65; }
.banner { border-bottom: 2px solid #14b8a6; padding-bottom: 14px; margin-bottom: 16px; }
.logo-text { font-size: 30px; font-weight: 800; color: #14b8a6; letter-spacing: -0.5px; }
.tagline { font-size: 14px; color: #64748b; font-style: italic; margin-top: 4px; }
.version-badge { font-size: 12px; background: #1e293b; color: #94a3b8; border-radius: 1px; padding: 2px 8px;
                 margin-left: 8px; vertical-align: middle; }
h2 { color: #14b8a6; font-size: 15px; font-weight: 800; border-bottom: 1px solid #1e3a5f; padding-bottom: 4px;
     margin: 20px 0 8px 0; text-transform: uppercase; letter-spacing: 0.05em; }
h3 { color: #e2e8f0; font-size: 14px; font-weight: 700; margin: 14px 0 5px 0; }
p { margin: 6px 0; color: #cbd5e1; }
.credit-block { background: #1e293b; border-radius: 1px; padding: 10px 14px; margin: 10px 0; }
.credit-name { font-weight: 800; color: #14b8a6; font-size: 16px; }
.credit-role { color: #94a3b8; font-size: 13px; }
.license-box { background: #1e293b; border: 1px solid #1e3a5f; border-radius: 1px; padding: 8px 12px;
               font-size: 12px; color: #94a3b8; margin-top: 10px; }
a { color: #0EA5E9; text-decoration: none; font-weight: 600; }
a:hover { text-decoration: underline; color: #38BDF8; }
.footer { margin-top: 16px; padding-top: 12px; border-top: 1px solid #1e3a5f; font-size: 12px; color: #64748b;
          text-align: center; }
.dl-box { background: #1e293b; border-radius: 1px; padding: 10px 14px; margin: 10px 0; font-size: 13px; }
.links { margin: 10px 0; }
.links a { display: inline-block; margin-right: 16px; }
</style></head><body>
<div class="banner"><span class="logo-text">Quillon</span><span class="version-badge">v)";

// From the badge's end to the version in the build line.
const char* const kPageMiddle = R"(</span>
<div class="tagline">A broadcaster-grade Qt 6 media player for radio stations and DJs.</div></div>

<h2>Vision</h2>
<p>Professional on-air tools for independent and community internet radio operators, without per-seat
licences or recurring costs.</p>
<h2>Mission</h2>
<p>A player that keeps a station on the air: it plays without a glitch, never loses the library, and starts
and stays up under broken files, dead streams and slow networks.</p>
<h2>The Story</h2>
<p>Quillon grew from the day-to-day needs of small stations: one program for the music library, the
playout, the jingles and the metadata that listeners and directories see.</p>

<h2>Download</h2>
<div class="dl-box"><p>This is Quillon )";

// The rest of the page.
const char* const kPageTail = R"( for Linux (Debian 12, x86-64), built from its source tree with
<code>./run</code>; every library it uses comes from Debian's own packages.</p>
<p>The program keeps its library database and its state files in its application directory: the directory
named by <code>QUILLON_HOME</code>, else the program's own directory when it is writable, else the user's
data directory.</p></div>

<h2>Platform Availability</h2>
<p>This build runs on Linux with Qt 6 Widgets and plays through PortAudio (ALSA and the sound servers that
offer an ALSA device).</p>

<h2>Key Features</h2>
<h3>Playback Engine</h3>
<p>Local files through mpg123 and FFmpeg, internet radio over HTTP and HTTPS with in-stream titles, a
lock-free ring buffer and level meters, and a choice of output device.</p>
<h3>Media Library</h3>
<p>A SQLite library of tracks, playlists, categories and stream favourites, filled by a folder scanner that
reads tags with TagLib, with an album-art cache.</p>
<h3>DSP Chain</h3>
<p>A 10-band parametric equaliser, a 31-band graphic equaliser, the Sonic enhancer and an automatic gain
control in the output path.</p>
<h3>Broadcast Tools</h3>
<p>A cart wall for jingles on its own output, an event scheduler with clock wheels, now-playing files, and
metadata pushes to a streaming encoder and a TCP listener.</p>
<h3>AutoDJ</h3>
<p>Picks the next track by weighted rules: ratings, artist and title separation, tempo and energy flow.</p>
<h3>Not in This Build Yet</h3>
<p>The video player, the AI assistance, the tag and playlist tools, the cloud sources and the plug-in host
are not part of this build.</p>

<h2>qn7qln:// Protocol</h2>
<p>Links of the form <code>qn7qln://host/path</code> given to Quillon on its command line play as the
stream at <code>https://host/path</code>, so a web directory can hand a station to the player.</p>

<div class="links"><a href="{site}">Web Site</a>
<a href="{site}/source">Source</a>
<a href="{site}/issues">Issue Tracker</a>
<a href="mailto:quillon@vardex.audio">Contact</a></div>

<h2>Ecosystem</h2>
<p>Quillon works with the tools a station already runs: any Icecast-compatible streaming encoder with an
HTTP metadata interface, and any program that reads now-playing files or a line per track over TCP.</p>

<h2>Credits</h2>
<div class="credit-block"><div class="credit-name">The Quillon developers</div>
<div class="credit-role">Vardex, design and development</div></div>
<p>Built with Qt 6 on Debian 12, using these open-source components:</p>
<p>Qt 6 (LGPL-3.0) &middot; PortAudio (MIT) &middot; TagLib (LGPL-2.1) &middot; SQLite (Public Domain) &middot;
mpg123 (LGPL-2.1) &middot; FFmpeg / libavformat (LGPL-2.1) &middot; OpenSSL (Apache 2.0) &middot;
libyaml (MIT)</p>

<h2>License</h2>
<div class="license-box">Quillon is distributed under the terms of its licence, with the open-source
components above under their own licences. It comes without any warranty, to the extent permitted by
law.</div>

<div class="footer"><a href="{site}">{site}</a><br>
&copy; Vardex. All rights reserved.</div>
</body></html>)";

}  // namespace

// The page is generated here and not refreshed later. The dialog is the parent of the browser, the
// layout and the button box, so they are destroyed with it.
AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Quillon");
    setStyleSheet(kDialogStyle);
    resize(780, 750);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    browser_ = new QTextBrowser(this);
    // With its default setting the browser would load a clicked link in place of the page. Turned
    // off, a click only emits anchorClicked, and the handler below decides what happens.
    browser_->setOpenLinks(false);
    browser_->setHtml(pageHtml(QString::fromLatin1(kAppVersion)));
    // The result is ignored, so a click on a link with a refused scheme does nothing. Passing this
    // as the context ends the connection when the dialog is destroyed.
    connect(browser_, &QTextBrowser::anchorClicked, this, [](const QUrl& url) { openLink(url); });
    // Stretch 1 here against 0 for the buttons gives all extra height to the page when the dialog
    // grows.
    layout->addWidget(browser_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role in a button box, so its click arrives as rejected, not accepted;
    // without this connection the button would leave the dialog open.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons, 0);
}

// The constructor's resize to 780 by 750 decides the opening size; this smaller hint serves
// whoever asks for the preferred size, such as adjustSize.
QSize AboutDialog::sizeHint() const {
    return QSize(640, 580);
}

// The version is HTML-escaped at both places, so a character such as "<" shows as text and cannot
// break the markup: "2.3<b>" goes in as "2.3&lt;b&gt;".
QString AboutDialog::pageHtml(const QString& version) {
    QString tail = QString::fromUtf8(kPageTail);
    // Replaces every {site} marker, both in link targets and in the footer's visible text. Only
    // the tail is searched, so a marker placed in the head or middle piece would show up
    // unreplaced. Paths are appended straight after the marker, as in {site}/source, so a base
    // address ending in a slash would produce a double one.
    tail.replace("{site}", QString::fromLatin1(kWebsiteUrl));
    // The pieces are cut in mid-element and only fit in this order: the head stops inside the
    // badge's span, right after the "v", and the middle begins by closing that span. With version
    // 2.3 the badge reads "v2.3" and the download line reads "This is Quillon 2.3 for Linux"; the
    // spaces around the second version belong to the pieces themselves.
    return QString::fromUtf8(kPageHead) + version.toHtmlEscaped() + QString::fromUtf8(kPageMiddle) +
           version.toHtmlEscaped() + tail;
}

// A true result means the address was passed to the launcher, not that a program opened it.
bool AboutDialog::openLink(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme != "mailto" && scheme != "http" && scheme != "https") return false;
    DesktopLauncher::current().openUrl(url);
    return true;
}

}  // namespace qln
