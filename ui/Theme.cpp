#include "ui/Theme.h"

#include <QApplication>
#include <QFile>

namespace qln {

namespace {

struct Colours {
    const char* window;
    const char* base;
    const char* alternate;
    const char* button;
    const char* text;
    const char* muted;
    const char* highlight;
    const char* highlightedText;
    const char* link;
};

// The sheets' colour tokens: window, surface, panel; text, muted text; accent.
constexpr Colours kDark = {"#0f172a", "#111827", "#0f172a", "#1e293b", "#e2e8f0",
                           "#94a3b8", "#0891b2", "#e2e8f0", "#2dd4bf"};
constexpr Colours kLight = {"#FAF0E4", "#FFFFFF", "#F5E6D0", "#FFFFFF", "#1A2240",
                            "#5A6580", "#C4956A", "#1A2240", "#7A4F24"};

}  // namespace

QString Theme::sheetPath(const std::string& name) {
    return isLight(name) ? QStringLiteral(":/themes/enterprise_pro.qss") : QStringLiteral(":/themes/tunvale.qss");
}

QPalette Theme::palette(const std::string& name) {
    const Colours& c = isLight(name) ? kLight : kDark;
    QPalette p;
    const QColor text(c.text), muted(c.muted);
    p.setColor(QPalette::Window, QColor(c.window));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(c.base));
    p.setColor(QPalette::AlternateBase, QColor(c.alternate));
    p.setColor(QPalette::Button, QColor(c.button));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::BrightText, text);
    p.setColor(QPalette::ToolTipBase, QColor(c.button));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Highlight, QColor(c.highlight));
    p.setColor(QPalette::HighlightedText, QColor(c.highlightedText));
    p.setColor(QPalette::Link, QColor(c.link));
    p.setColor(QPalette::LinkVisited, QColor(c.link));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(QPalette::Disabled, role, muted);
    // Frames and bevels between the window and the text.
    p.setColor(QPalette::Light, QColor(c.base).lighter(120));
    p.setColor(QPalette::Midlight, QColor(c.button));
    p.setColor(QPalette::Mid, muted);
    p.setColor(QPalette::Dark, QColor(c.window).darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    return p;
}

bool Theme::apply(const std::string& name) {
    QFile sheet(sheetPath(name));
    if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const QString text = QString::fromUtf8(sheet.readAll());
    const QPalette colours = palette(name);
    // Installing a sheet restyles every widget of the program (about a tenth
    // of a second on the main window): the same look again changes nothing.
    if (qApp->styleSheet() == text && QApplication::palette() == colours) return true;
    // The palette first: the sheet's rules are laid over it.
    QApplication::setPalette(colours);
    qApp->setStyleSheet(text);
    return true;
}

}  // namespace qln
