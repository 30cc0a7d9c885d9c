// The station page: one self-contained document (style sheet, markup and
// script inline) that shows a station list as cards or a table, and filters,
// sorts and pages it in the browser without calling back.
#include "browser/widgets/MediaBrowserWidget.h"
#include "browser/widgets/PageText.h"

namespace qln {

namespace {

// The badge classes (.bMP3 to .bunk) are the values the script's BADGES table and its fallback
// produce, so a new codec needs an entry in both places. The column heads stick at 44px so that
// they come to rest under the sticky #header bar, which lies above them; a taller bar would cover
// them. Appended through QLatin1String, so the sheet must stay plain ASCII.
const char kStationStyle[] = R"CSS(
:root{--bg:#0f172a;--surface:#1e293b;--surface2:#263245;--surface3:#1a2744;--accent:#14b8a6;--accent2:#0d9488;
--text:#e2e8f0;--muted:#94a3b8;--border:#334155;--danger:#f87171}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font:13px/1.4 system-ui,-apple-system,"Segoe UI",sans-serif}
#header{position:sticky;top:0;z-index:5;display:flex;gap:8px;align-items:center;padding:8px 10px;
background:var(--surface);border-bottom:1px solid var(--border)}
#search{flex:1;min-width:120px;padding:5px 8px;border-radius:6px;border:1px solid var(--border);
background:var(--bg);color:var(--text)}
#sort-sel,#view-btn{padding:5px 8px;border-radius:6px;border:1px solid var(--border);background:var(--surface2);
color:var(--text);cursor:pointer}
#count{color:var(--muted);white-space:nowrap}
#card-grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(270px,1fr));gap:10px;padding:10px}
.card{background:var(--surface);border:1px solid var(--border);border-radius:8px;padding:10px;display:flex;
flex-direction:column;gap:5px}
.card:hover{border-color:var(--accent)}
.card-head{display:flex;justify-content:space-between;gap:8px;align-items:flex-start}
.name{font-weight:600;word-break:break-word}
.meta{color:var(--muted);font-size:12px}
.np{color:var(--accent);font-size:12px;word-break:break-word}
.actions{display:flex;gap:6px;margin-top:4px}
.btn{padding:3px 9px;border-radius:5px;text-decoration:none;font-size:12px;color:var(--text);
background:var(--surface2);border:1px solid var(--border)}
.btn-tune{background:var(--accent2);border-color:var(--accent)}
.btn:hover{background:var(--accent)}
.badge{display:inline-block;padding:1px 6px;border-radius:4px;color:#fff;font-weight:700;font-size:11px;
white-space:nowrap}
.bMP3{background:#16a34a}.bAACP{background:#2563eb}.bAAC{background:#0d9488}.bOGG{background:#ea580c}
.bOpus{background:#7c3aed}.bFLAC{background:#0284c7}.bWebM{background:#4f46e5}.bunk{background:#64748b}
#list-wrap{padding:0 10px 10px}
#list-table{width:100%;border-collapse:collapse}
#list-table th{position:sticky;top:44px;background:var(--surface3);color:var(--muted);text-align:left;
padding:6px;cursor:pointer;border-bottom:1px solid var(--border)}
#list-table td{padding:4px 6px;border-bottom:1px solid var(--border);max-width:320px;overflow:hidden;
text-overflow:ellipsis;white-space:nowrap}
#list-table tr:hover td{background:var(--surface)}
.lnk{color:var(--accent);text-decoration:none;padding:0 4px}
.dash{color:#475569}
#empty{color:var(--muted);text-align:center;padding:40px}
#load-more{display:block;margin:10px auto 20px;padding:7px 18px;border-radius:6px;border:1px solid var(--accent);
background:var(--surface);color:var(--text);cursor:pointer}
#ctx-menu{position:fixed;z-index:10;min-width:190px;background:var(--surface);border:1px solid var(--border);
border-radius:6px;padding:4px 0;box-shadow:0 6px 18px rgba(0,0,0,.5)}
.ctx-item{padding:6px 14px;cursor:pointer}
.ctx-item:hover{background:var(--surface2)}
.ctx-sep{height:1px;background:var(--border);margin:4px 0}
)CSS";

// The script finds these elements by id, so an id cannot change here alone. Both views are present
// from the start and the script shows one at a time. The data-col values are the sort names
// sortKey compares: name, genre and codec are matched there, and bitrate is what remains, highest
// first. Sorting by codec is offered only by the table head. The data-action values choose the
// address a context menu entry opens, with anything but tunein and favorite taken as copy.
const char kStationBody[] = R"HTML(
<div id="header">
<input id="search" type="search" placeholder="Filter stations…" autocomplete="off">
<select id="sort-sel" title="Sort by"><option value="name">Name A–Z</option>
<option value="bitrate" selected>Bitrate ↓</option><option value="genre">Genre</option></select>
<button id="view-btn" title="Toggle card/list view">≡ List</button>
<span id="count"></span>
</div>
<div id="card-grid"></div>
<div id="list-wrap" style="display:none"><table id="list-table"><thead><tr>
<th data-col="name">Station</th><th data-col="genre">Genre</th><th data-col="codec">Fmt</th>
<th data-col="bitrate">kbps</th><th></th></tr></thead><tbody id="list-body"></tbody></table></div>
<div id="empty" style="display:none">No stations match your filter.</div>
<button id="load-more" style="display:none">Load more…</button>
<div id="ctx-menu" style="display:none">
<div class="ctx-item" data-action="tunein">▶ &nbsp;Tune In</div>
<div class="ctx-item" data-action="favorite">★ &nbsp;Add to Bookmarks</div>
<div class="ctx-sep"></div>
<div class="ctx-item" data-action="copy">⧉ &nbsp;Copy Stream URL</div>
</div>
)HTML";

// Everything the script needs after STATIONS and INIT_VIEW.
const char kStationScript[] = R"JS(
const PAGE_SIZE = 80;
let filtered = [];
let shown = 0;
let curView = INIT_VIEW;
let curSort = 'bitrate';
let ctxSt = null;
const $ = function(id) { return document.getElementById(id); };
const grid = $('card-grid'), listWrap = $('list-wrap'), listBody = $('list-body'), menu = $('ctx-menu');
const BADGES = {'MP3':'bMP3','AAC+':'bAACP','AAC':'bAAC','OGG':'bOGG','Opus':'bOpus','FLAC':'bFLAC','WebM':'bWebM'};
const ESC = {'&':'&amp;','<':'&lt;','>':'&gt;','"':'&quot;',"'":'&#39;'};
const collator = new Intl.Collator();
function bClass(c) { return BADGES[c] || 'bunk'; }
function esc(s) { return String(s == null ? '' : s).replace(/[&<>"']/g, function(ch) { return ESC[ch]; }); }
function mkTune(s) { return 'quillon://tunein?url=' + encodeURIComponent(s.u); }
function mkFav(s) {
  return 'quillon://favorite?url=' + encodeURIComponent(s.u) + '&name=' + encodeURIComponent(s.n) +
         '&genre=' + encodeURIComponent(s.g);
}
function mkMb(s) { return 'quillon://musicbrainz?query=' + encodeURIComponent(s.np || s.n); }
function renderCard(s, si) {
  let h = '<div class="card" data-si="' + si + '"><div class="card-head"><span class="name">' + esc(s.n) +
          '</span><span class="badge ' + bClass(s.c) + '">' + esc(s.c) + '</span></div>';
  const parts = [];
  if (s.g) parts.push(esc(s.g));
  if (s.b > 0) parts.push(s.b + ' kbps');
  if (parts.length) h += '<div class="meta">' + parts.join(' · ') + '</div>';
  if (s.np) h += '<div class="np">▶ ' + esc(s.np) + '</div>';
  h += '<div class="actions"><a class="btn btn-tune" href="' + esc(mkTune(s)) + '">▶ Tune In</a>' +
       '<a class="btn btn-fav" href="' + esc(mkFav(s)) + '">★ Fav</a>';
  if (s.np) h += '<a class="btn btn-mb" href="' + esc(mkMb(s)) + '">MusicBrainz</a>';
  return h + '</div></div>';
}
function renderRow(s, si) {
  const name = esc(s.n), genre = esc(s.g);
  return '<tr data-si="' + si + '"><td title="' + name + '">' + name + '</td>' +
         (s.g ? '<td title="' + genre + '">' + genre + '</td>' : '<td><span class="dash">—</span></td>') +
         '<td><span class="badge ' + bClass(s.c) + '">' + esc(s.c) + '</span></td>' +
         '<td>' + (s.b > 0 ? s.b : '?') + '</td>' +
         '<td><a class="lnk" href="' + esc(mkTune(s)) + '">▶</a><a class="lnk" href="' + esc(mkFav(s)) +
         '">★</a></td></tr>';
}
function showMore() {
  const end = Math.min(shown + PAGE_SIZE, filtered.length);
  if (curView === 'list') {
    const rows = [];
    for (let i = shown; i < end; ++i) rows.push(renderRow(filtered[i], i));
    listBody.insertAdjacentHTML('beforeend', rows.join(''));
  } else {
    for (let i = shown; i < end; ++i) grid.insertAdjacentHTML('beforeend', renderCard(filtered[i], i));
  }
  shown = end;
  const left = filtered.length - shown;
  const more = $('load-more');
  more.style.display = left > 0 ? 'block' : 'none';
  more.textContent = 'Load more… (' + left + ' remaining)';
}
function sortKey(a, b) {
  if (curSort === 'name') return collator.compare(a.n, b.n);
  if (curSort === 'genre') return collator.compare(a.g, b.g);
  if (curSort === 'codec') return collator.compare(a.c, b.c);
  return b.b - a.b;
}
function applyFilter() {
  const q = $('search').value.toLowerCase();
  if (q) {
    filtered = STATIONS.filter(function(s) {
      return s.n.toLowerCase().includes(q) || s.g.toLowerCase().includes(q) || s.c.toLowerCase().includes(q) ||
             s.np.toLowerCase().includes(q);
    });
  } else {
    filtered = STATIONS.slice();
  }
  filtered.sort(sortKey);
  shown = 0;
  grid.innerHTML = '';
  listBody.innerHTML = '';
  showMore();
  $('count').textContent = filtered.length + ' / ' + STATIONS.length + ' stations';
  $('empty').style.display = filtered.length ? 'none' : 'block';
}
function setView(v) {
  curView = v;
  grid.style.display = v === 'card' ? '' : 'none';
  listWrap.style.display = v === 'list' ? '' : 'none';
  $('view-btn').textContent = v === 'card' ? '≡ List' : '⊞ Cards';
  grid.innerHTML = '';
  listBody.innerHTML = '';
  shown = 0;
  showMore();
}
function toggleView() { setView(curView === 'card' ? 'list' : 'card'); }
function hideCtx() { menu.style.display = 'none'; }
function onCtx(e, si) {
  e.preventDefault();
  const s = filtered[si];
  if (!s) return;
  ctxSt = s;
  menu.style.display = 'block';
  let x = e.clientX, y = e.clientY;
  const w = menu.offsetWidth, h = menu.offsetHeight;
  if (x + w > window.innerWidth - 8) x = window.innerWidth - w - 8;
  if (y + h > window.innerHeight - 8) y = window.innerHeight - h - 8;
  menu.style.left = Math.max(8, x) + 'px';
  menu.style.top = Math.max(8, y) + 'px';
}
function onCtxEvent(e) {
  const el = e.target.closest('[data-si]');
  if (el) onCtx(e, Number(el.getAttribute('data-si')));
}
grid.addEventListener('contextmenu', onCtxEvent);
listBody.addEventListener('contextmenu', onCtxEvent);
document.addEventListener('click', hideCtx, true);
document.addEventListener('keydown', function(e) { if (e.key === 'Escape') hideCtx(); });
document.querySelectorAll('#ctx-menu .ctx-item').forEach(function(item) {
  item.addEventListener('click', function(e) {
    e.stopPropagation();
    if (ctxSt) {
      const a = item.getAttribute('data-action');
      location.href = a === 'tunein' ? mkTune(ctxSt)
                    : a === 'favorite' ? mkFav(ctxSt) : 'quillon://copy?url=' + encodeURIComponent(ctxSt.u);
    }
    hideCtx();
  });
});
document.addEventListener('click', function(e) {
  const a = e.target.closest ? e.target.closest('a') : null;
  const href = a ? a.getAttribute('href') : null;
  if (href && href.indexOf('quillon://') === 0) {
    e.preventDefault();
    location.href = href;
  }
}, true);
document.querySelectorAll('#list-table th[data-col]').forEach(function(th) {
  th.addEventListener('click', function() {
    curSort = th.getAttribute('data-col');
    $('sort-sel').value = curSort;
    applyFilter();
  });
});
$('search').addEventListener('input', applyFilter);
$('sort-sel').addEventListener('change', function() { curSort = $('sort-sel').value; applyFilter(); });
$('load-more').addEventListener('click', showMore);
$('view-btn').addEventListener('click', toggleView);
setView(INIT_VIEW);
applyFilter();
)JS";

}  // namespace

// Makes text fit between the double quotes of a string literal in the page's script; the caller
// adds the quotes. The result is read as JavaScript source, not by a JSON parser, so what matters
// is that nothing ends the literal or the script early. For example, a"b becomes a\"b, and a line
// break becomes a backslash and the letter n.
QString MediaBrowserWidget::jsonEscape(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    // A single pass over the input, so the backslashes added here are not escaped a second time,
    // as they could be with one replacement after another.
    for (const QChar ch : text) {
        switch (ch.unicode()) {
            case '\\':
                out += QLatin1String("\\\\");
                break;
            case '"':
                out += QLatin1String("\\\"");
                break;
            case '\n':
                out += QLatin1String("\\n");
                break;
            case '\r':
                out += QLatin1String("\\r");
                break;
            case '\t':
                out += QLatin1String("\\t");
                break;
            case '<':
                out += QLatin1String("\\u003c");
                break;
            default:
                out += ch;
        }
    }
    return out;
}

// Writes the array literal the script reads as STATIONS. The short keys are the names the script
// uses, so renaming one here means renaming it there. Each text field is written even when empty,
// because the filter calls toLowerCase() on n, g, c and np without checking that they exist. An
// empty list gives "[]", for which the page shows its "No stations match" text.
QString MediaBrowserWidget::stationsJson(const QList<YpStation>& stations) {
    QString out;
    out.reserve(2 + stations.size() * 200);
    out += QLatin1Char('[');
    bool first = true;
    for (const YpStation& s : stations) {
        // The comma goes before every station but the first, so none trails at the end.
        if (!first) out += QLatin1Char(',');
        first = false;
        // All values go in with one arg() call, which replaces the markers in a single pass. With
        // chained calls, a station name containing "%2" would be taken for a marker and filled
        // with the address. The bitrate stands without quotes so that it arrives as a number,
        // which the script subtracts when sorting and compares with 0 before showing it.
        out += QStringLiteral("{\"n\":\"%1\",\"u\":\"%2\",\"g\":\"%3\",\"c\":\"%4\",\"b\":%5,\"np\":\"%6\"}")
                   .arg(jsonEscape(s.name), jsonEscape(s.url), jsonEscape(s.genre), jsonEscape(s.codec),
                        QString::number(s.bitrate), jsonEscape(s.nowPlaying));
    }
    out += QLatin1Char(']');
    return out;
}

QString MediaBrowserWidget::buildStationPage(const QList<YpStation>& stations, const QString& title) const {
    QString page;
    // A rough size, not a limit: 100 stations reserve 36384 characters, the constant part covering
    // the style, the markup and the script.
    page.reserve(stations.size() * 200 + 16384);
    const QString nonce = PageText::newNonce();
    page += QLatin1String("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">");
    // The policy precedes the style and the script because it governs only what follows it. It
    // gets the same nonce as the script tag further down; the two must match for the script to run
    // under a policy that asks for it.
    page += PageText::securityPolicy(nonce);
    page += QStringLiteral(
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>%1</title><style>")
                .arg(title.toHtmlEscaped());
    page += QLatin1String(kStationStyle);
    page += QLatin1String("</style></head><body>");
    // The markup and the script contain symbols such as "★" and "…", so they are decoded as UTF-8,
    // unlike the style sheet.
    page += QString::fromUtf8(kStationBody);
    // 'use strict' has to be the first statement of the script, or it would be an ordinary string
    // without effect.
    page += QLatin1String("<script nonce=\"") + nonce + QLatin1String("\">\n'use strict';\nconst STATIONS = ");
    // The stations are part of the script, so filtering needs no further request. The script never
    // reorders STATIONS itself: filter() and slice() both give a new array, and only that one is
    // sorted.
    page += stationsJson(stations);
    page += QLatin1String(";\nconst INIT_VIEW = '");
    // Only 1 starts as the table; any other viewMode starts as cards. The page's own toggle
    // changes the script's variable and not viewMode, so the next page built starts from viewMode
    // again.
    page += viewMode == 1 ? QLatin1String("list") : QLatin1String("card");
    page += QLatin1String("';");
    // Comes after both constants because it uses them while loading: setView(INIT_VIEW) picks the
    // container while the filtered list is still empty, then applyFilter() fills, sorts and draws
    // it. Drawing goes in steps of 80, so 200 stations appear as 80, 160 and 200, with "120
    // remaining" and then "40 remaining" on the button. Each card or row carries its index into
    // the filtered list for the context menu, so both containers are emptied whenever that list is
    // rebuilt; a leftover card would point at another station.
    page += QString::fromUtf8(kStationScript);
    page += QLatin1String("</script></body></html>\n");
    return page;
}

}  // namespace qln
