/*
 * Supplies the style and script blocks that give a report page one of its themes. A theme is a row
 * of strings; one function pours that row into a common set of CSS rules, so themes differ in data
 * and share their structure. A second table, indexed by the same number, adds a script for the
 * themes that have one. A page needs both blocks from the same theme number, because scripts use
 * animations defined in the theme's styles. The tables are constant and no state is kept, so the
 * calls may come in any order.
 */
#include "intel/widgets/ArtistReportThemes.h"

#include <QStringList>

namespace qln {

namespace {

// What sets one theme apart; the rules every theme has are written from it.
struct ThemeLook {
    // The rows of kLooks are filled by position and the fields share one type, so two swapped
    // strings would compile and show up as wrong colours. A new field must be added at the same
    // place in each row.
    const char* name;
    // This and the next three fields are bare values placed behind a property name in css(). The
    // heading fields, by contrast, hold whole declarations with their own semicolons.
    const char* background;
    const char* text;
    const char* font;
    const char* lineHeight;
    const char* h1;  // the h1 rule's declarations
    const char* h2;
    const char* h3h4;
    // The theme's accent: besides links it colours strong text, the bar beside a blockquote and
    // the text of badges.
    const char* link;
    // Also the background of badges, so it must stay readable under the link colour.
    const char* sectionBackground;
    const char* sectionBorder;  // width and colour of the left border
    const char* tableHeadBackground;
    const char* tableHeadText;
    // Further declarations for the th rule, placed straight after a semicolon. An entry that is
    // not empty starts with a space for tidy output and ends with a semicolon.
    const char* tableHeadExtra;
    const char* border;  // table cells, hr, blockquote
    // Background of even rows; odd rows get no rule and let the page background through.
    const char* evenRow;
    const char* hoverRow;
    const char* codeBackground;
    // .year, .type-album, .type-single, .type-ep, .type-other
    const char* year;
    // This and the three after it are declaration lists for the release type classes, so a theme
    // can set weight or capitals as well as colour.
    const char* album;
    const char* single;
    const char* ep;
    const char* other;
    // The animation names defined here are referred to by the theme's script: shimmer and
    // vinylSpin for theme 1, neonPulse for theme 2. Renaming one here alone would stop that
    // movement without any error.
    const char* extra;  // keyframes and whatever else the theme adds
};

// The position in this table is the theme number, and the script table in scriptBlock uses the
// same order. Inserting a row in the middle would shift the later themes away from their scripts
// and change what a stored number means. Row 0 also serves as the fallback for invalid numbers.
const ThemeLook kLooks[ArtistReportThemes::kCount] = {
    {"Tunvale Dark",
     "#111827",
     "#e2e8f0",
     "-apple-system, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif",
     "1.65",
     "color: #14b8a6; font-size: 17px; border-bottom: 2px solid #14b8a6; padding-bottom: 4px;",
     "color: #e2e8f0; font-size: 15px;",
     "color: #cbd5e1;",
     "#14b8a6",
     "#1e293b",
     "4px solid #14b8a6",
     "#0a0e1a",
     "#14b8a6",
     "",
     "#1e3a5f",
     "#0f172a",
     "#1e293b",
     "#0f172a",
     "color: #64748b;",
     "color: #14b8a6; font-weight: bold;",
     "color: #e2e8f0;",
     "color: #94a3b8;",
     "color: #64748b;",
     ""},
    {"\U0001F5A4 Dark Vinyl",
     "#0D0D14",
     "#E8E0D0",
     "-apple-system, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif",
     "1.65",
     "color: #C9A84C; font-size: 17px; border-bottom: 2px solid #8B6914; padding-bottom: 4px;",
     "color: #D4B86A; font-size: 15px;",
     "color: #C8B890;",
     "#C9A84C",
     "#1E1A10",
     "4px solid #C9A84C",
     "#1E1A10",
     "#C9A84C",
     "",
     "#3A3020",
     "#14120C",
     "#241E12",
     "#1E1A10",
     "color: #807060;",
     "color: #C9A84C; font-weight: bold;",
     "color: #D4B86A;",
     "color: #B09060;",
     "color: #907850;",
     "@keyframes shimmer { 0% { background-position: -200% 0; } 100% { background-position: 200% 0; } }\n"
     "@keyframes vinylSpin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }\n"},
    {"\u26A1 Neon Stage",
     "#050510",
     "#D0D0F0",
     "'Inter', sans-serif",
     "1.65",
     "color: #FF2EFF; font-size: 17px; border-bottom: 2px solid #CC00CC; padding-bottom: 4px;",
     "color: #00E5FF; font-size: 15px;",
     "color: #B0B0E0;",
     "#00E5FF",
     "#0A0520",
     "4px solid #FF2EFF",
     "#0A0520",
     "#00E5FF",
     "",
     "#2A1A50",
     "#08081A",
     "#120A30",
     "#0A0520",
     "color: #5050A0;",
     "color: #FF2EFF; font-weight: bold;",
     "color: #00E5FF;",
     "color: #B080FF;",
     "color: #7060A0;",
     "@keyframes neonPulse { 0% { opacity: 1; } 50% { opacity: 0.72; } 100% { opacity: 1; } }\n"},
    {"\U0001F4F0 Press Kit",
     "#FFFFFF",
     "#0D0D0D",
     "Georgia, 'Times New Roman', serif",
     "1.7",
     "color: #C41230; font-size: 22px; font-weight: 900; text-transform: uppercase; letter-spacing: 2px; "
     "border-bottom: 3px solid #C41230; padding-bottom: 4px;",
     "color: #0D0D0D; font-size: 16px; text-transform: uppercase;",
     "color: #333333;",
     "#C41230",
     "#F8F8F8",
     "5px solid #C41230",
     "#0D0D0D",
     "#FFFFFF",
     " text-transform: uppercase;",
     "#DDDDDD",
     "#F8F8F8",
     "#F0F0F0",
     "#F4F4F4",
     "color: #C41230; font-weight: bold;",
     "color: #C41230; font-weight: bold; text-transform: uppercase;",
     "color: #333333;",
     "color: #555555;",
     "color: #888888;",
     ""},
    {"\U0001F4FB Retro Radio",
     "#1C0F08",
     "#F5E6C8",
     "Georgia, Palatino, 'Palatino Linotype', serif",
     "1.7",
     "color: #D4A843; font-size: 18px; text-align: center; border-top: 2px solid #8B6914; "
     "border-bottom: 2px solid #8B6914; padding: 6px 0;",
     "color: #C9903C; font-size: 15px; border-bottom: 1px dashed #C9903C;",
     "color: #E0C89C;",
     "#D4A843",
     "#2C1810",
     "4px solid #D4A843",
     "#2C1810",
     "#D4A843",
     "",
     "#4A2C18",
     "#22130A",
     "#34200F",
     "#2C1810",
     "color: #8A6020;",
     "color: #D4A843; font-weight: bold;",
     "color: #C9903C;",
     "color: #B07A30;",
     "color: #8A6020;",
     "@keyframes tuneIn { from { opacity: 0; letter-spacing: 6px; } to { opacity: 1; } }\n"},
};

// Maps a number outside the table to theme 0, not to the nearest end: with five themes, both -1
// and 5 give 0. The public methods index their tables through this.
int clampTheme(int theme) {
    return theme >= 0 && theme < ArtistReportThemes::kCount ? theme : 0;
}

// Writes the rules in pieces, each filled by one arg() call. The replacement strings of such a
// call are not searched for markers again, so theme values may contain percent signs.
QString css(const ThemeLook& t) {
    QString out;
    out += QString(
               "body { background: %1; color: %2; font-family: %3; font-size: 13px; line-height: %4; "
               "margin: 0; padding: 4px 6px; }\n")
               .arg(t.background, t.text, t.font, t.lineHeight);
    out += QString("h1 { %1 }\nh2 { %2 }\nh3, h4 { %3 }\n").arg(t.h1, t.h2, t.h3h4);
    out += QString("a { color: %1; text-decoration: none; }\na:hover { text-decoration: underline; }\n").arg(t.link);
    out += "ul { margin: 4px 0 8px 18px; padding: 0; }\nli { margin: 2px 0; }\np { margin: 6px 0; }\n";
    out += QString("strong { color: %1; }\nem { opacity: 0.9; }\n").arg(t.link);
    out += QString("code { background: %1; padding: 1px 4px; border-radius: 1px; font-family: monospace; }\n")
               .arg(t.codeBackground);
    // "100%" is left alone because its percent sign is followed by a semicolon and not a digit.
    // The border colour is used twice through %3. The hover rule has the same weight as the
    // even-row rule and must come after it, or hovering would have no effect on even rows.
    out += QString(
               "table { border-collapse: collapse; width: 100%; margin: 8px 0; }\n"
               "th { background: %1; color: %2; text-align: left; padding: 6px 10px; border: 1px solid %3;%4 }\n"
               "td { padding: 5px 10px; border: 1px solid %3; }\n"
               "tr:nth-child(even) td { background: %5; }\n"
               "tr:hover td { background: %6; }\n")
               .arg(t.tableHeadBackground, t.tableHeadText, t.border, t.tableHeadExtra, t.evenRow, t.hoverRow);
    out += QString(
               "blockquote { border-left: 3px solid %1; margin: 8px 0; padding: 4px 12px; opacity: 0.9; }\n"
               "hr { border: none; border-top: 1px solid %2; margin: 16px 0; }\n")
               .arg(t.link, t.border);
    out += QString(
               ".badge { display: inline-block; background: %1; color: %2; padding: 1px 6px; border-radius: 1px; "
               "font-size: 10px; }\n")
               .arg(t.sectionBackground, t.link);
    out += QString(".year { %1 }\n.type-album { %2 }\n.type-single { %3 }\n.type-ep { %4 }\n.type-other { %5 }\n")
               .arg(t.year, t.album, t.single, t.ep, t.other);
    // Here %2 is a full border value such as "4px solid #14b8a6", so a theme can choose the width
    // of the bar along with its colour.
    out += QString(
               ".section-header { background: %1; border-left: %2; padding: 8px 12px; margin: 12px 0 8px 0; "
               "font-weight: bold; }\n")
               .arg(t.sectionBackground, t.sectionBorder);
    // Appended without arg(), so the percentages in keyframes pass through untouched. Standing
    // last, a rule in here would also win over a common rule of equal weight.
    out += t.extra;
    return out;
}

// Theme 1: a spinning record before every h1, a moving gold fill and faint
// scan lines over the page.
const char* const kVinylScript = R"JS(
document.addEventListener('DOMContentLoaded', function () {
  var record = '<svg width="24" height="24" viewBox="0 0 24 24" style="vertical-align:middle;margin-right:8px;' +
    'animation:vinylSpin 4s linear infinite;"><circle cx="12" cy="12" r="11" fill="#111"/>' +
    '<circle cx="12" cy="12" r="8" fill="none" stroke="#333" stroke-width="0.6"/>' +
    '<circle cx="12" cy="12" r="5.5" fill="none" stroke="#333" stroke-width="0.6"/>' +
    '<circle cx="12" cy="12" r="3.5" fill="#C9A84C"/><circle cx="12" cy="12" r="1" fill="#0D0D14"/></svg>';
  document.querySelectorAll('h1').forEach(function (h) {
    h.insertAdjacentHTML('afterbegin', record);
    h.style.background = 'linear-gradient(90deg, #8B6914, #F5D77A, #C9A84C, #8B6914)';
    h.style.backgroundSize = '200% auto';
    h.style.webkitBackgroundClip = 'text';
    h.style.backgroundClip = 'text';
    h.style.webkitTextFillColor = 'transparent';
    h.style.animation = 'shimmer 4s linear infinite';
  });
  var lines = document.createElement('div');
  lines.style.cssText = 'position:fixed;top:0;left:0;right:0;bottom:0;pointer-events:none;z-index:9999;' +
    'background:repeating-linear-gradient(0deg, transparent 0px, transparent 2px, rgba(0,0,0,0.04) 2px, ' +
    'rgba(0,0,0,0.04) 4px);';
  document.body.appendChild(lines);
});
)JS";

// Theme 2: neon glows and a banner at the top.
const char* const kNeonScript = R"JS(
document.addEventListener('DOMContentLoaded', function () {
  document.querySelectorAll('h1').forEach(function (h) {
    h.style.textShadow = '0 0 6px #FF2EFF, 0 0 14px #FF2EFF, 0 0 24px #CC00CC';
    h.style.animation = 'neonPulse 2s ease-in-out infinite';
  });
  document.querySelectorAll('h2').forEach(function (h) {
    h.style.textShadow = '0 0 6px #00E5FF, 0 0 12px #00E5FF';
  });
  var banner = document.createElement('div');
  banner.style.textAlign = 'center';
  banner.innerHTML = '<svg width="300" height="22" viewBox="0 0 300 22">' +
    '<line x1="0" y1="11" x2="70" y2="11" stroke="#FF2EFF" stroke-width="1.5" stroke-dasharray="4 3"/>' +
    '<text x="150" y="15" text-anchor="middle" fill="#FF2EFF" font-size="12" font-weight="bold" ' +
    'letter-spacing="2">\u2605 ARTIST INTEL \u2605</text>' +
    '<line x1="230" y1="11" x2="300" y2="11" stroke="#FF2EFF" stroke-width="1.5" stroke-dasharray="4 3"/></svg>';
  document.body.insertBefore(banner, document.body.firstChild);
});
)JS";

// Theme 3: a reading-progress bar and a masthead.
const char* const kPressScript = R"JS(
document.addEventListener('DOMContentLoaded', function () {
  var bar = document.createElement('div');
  bar.style.cssText = 'position:fixed;top:0;left:0;height:3px;width:0;background:#C41230;z-index:9999;';
  document.body.appendChild(bar);
  window.addEventListener('scroll', function () {
    var room = document.documentElement.scrollHeight - window.innerHeight;
    var share = room > 0 ? (window.scrollY / room) * 100 : 0;
    bar.style.width = Math.min(100, share) + '%';
  });
  var head = document.createElement('div');
  head.style.cssText = 'border-top:3px solid #000;border-bottom:3px solid #000;margin:4px 0 12px 0;text-align:center;';
  head.innerHTML = '<svg width="320" height="30" viewBox="0 0 320 30">' +
    '<line x1="0" y1="15" x2="60" y2="15" stroke="#C41230" stroke-width="2"/>' +
    '<text x="160" y="20" text-anchor="middle" fill="#0D0D0D" font-family="Georgia, serif" font-size="13" ' +
    'font-weight="bold" letter-spacing="3">EXCLUSIVE \u00B7 ARTIST FILE</text>' +
    '<line x1="260" y1="15" x2="320" y2="15" stroke="#C41230" stroke-width="2"/></svg>';
  document.body.insertBefore(head, document.body.firstChild);
});
)JS";

// Theme 4: h1s typed out, an on-air line and a moving VU meter at the top.
const char* const kRetroScript = R"JS(
document.addEventListener('DOMContentLoaded', function () {
  document.querySelectorAll('h1').forEach(function (h) {
    var text = h.textContent;
    h.textContent = '';
    var i = 0;
    var timer = setInterval(function () {
      h.textContent = text.slice(0, ++i);
      if (i >= text.length) clearInterval(timer);
    }, 40);
  });
  var values = [20, 35, 50, 60, 45, 30, 55, 70, 40, 25];
  var bars = '';
  for (var b = 0; b < 10; b++) {
    var height = 18 / 70 * values[b];
    bars += '<rect x="' + (b * 20) + '" y="' + (18 - height) + '" width="16" height="' + height +
      '" fill="#D4A843" fill-opacity="0.85"/>';
  }
  var top = document.createElement('div');
  top.style.textAlign = 'center';
  top.innerHTML = '<div style="color:#D4A843;font-size:10px;font-family:monospace;">' +
    '\u301C ON AIR \u301C ARTIST BROADCAST \u301C ON AIR \u301C</div>' +
    '<svg width="200" height="18" viewBox="0 0 200 18">' + bars + '</svg>';
  document.body.insertBefore(top, document.body.firstChild);
  var rects = top.querySelectorAll('rect');
  setInterval(function () {
    rects.forEach(function (r) {
      var height = 4 + Math.random() * 14;
      r.setAttribute('height', height);
      r.setAttribute('y', 18 - height);
    });
  }, 160);
});
)JS";

}  // namespace

// The display name, decoded as UTF-8 because several names begin with a symbol outside ASCII.
QString ArtistReportThemes::name(int theme) {
    return QString::fromUtf8(kLooks[clampTheme(theme)].name);
}

// Returns a complete style element, ready to be put into a page. It also carries the keyframes,
// which the script of the same theme needs.
QString ArtistReportThemes::styleBlock(int theme) {
    return "\n<style>" + css(kLooks[clampTheme(theme)]) + "</style>\n";
}

// Returns a complete script element, or an empty string for a theme without one, so the result can
// be appended either way. The scripts wait for DOMContentLoaded before touching headings or the
// body, so the element can stand in the head as well as at the end of the page.
QString ArtistReportThemes::scriptBlock(int theme) {
    static const char* const scripts[kCount] = {nullptr, kVinylScript, kNeonScript, kPressScript, kRetroScript};
    const char* script = scripts[clampTheme(theme)];
    // Joined with plus and not with arg(), which leaves the percent signs and numbers of the
    // script alone. Examples of what runs: in theme 3, scrolling 500px of a 3000px page in a
    // 1000px window sets the bar to 25%; in theme 4, a 20-letter heading is typed out in 0.8
    // seconds.
    return script ? QString("<script>") + script + "</script>" : QString();
}

}  // namespace qln
