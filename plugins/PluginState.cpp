/*
 * Converts between the state file's JSON text and the two lists in memory, with no file access of
 * its own. Reading is lenient about single entries but strict about the document as a whole;
 * writing emits both lists even when they are empty.
 */
#include "plugins/PluginState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qln {

bool PluginState::parse(const QByteArray& json, PluginState& out) {
    if (json.size() > kMaxFileBytes) return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject root = doc.object();

    // Filled on the side and moved into `out` at the end. A missing or wrongly typed list reads as
    // an empty array, so it gives an empty list, not a failure.
    PluginState state;
    for (const QJsonValue& v : root.value("scan_dirs").toArray()) state.scanDirs.push_back(v.toString().toStdString());
    for (const QJsonValue& v : root.value("plugins").toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue path = o.value("path");
        // An entry that is not an object became an empty one above, so it has no path and is
        // skipped here too.
        if (!path.isString()) continue;
        state.plugins.push_back({path.toString().toStdString(), o.value("enabled").toBool(false)});
    }
    out = std::move(state);
    return true;
}

QByteArray PluginState::toJson() const {
    // QJsonObject keeps its keys sorted, which gives the file its key order.
    QJsonArray list;
    for (const Plugin& p : plugins) {
        QJsonObject o;
        o.insert("enabled", p.enabled);
        o.insert("path", QString::fromStdString(p.path));
        list.append(o);
    }
    QJsonArray dirs;
    for (const std::string& d : scanDirs) dirs.append(QString::fromStdString(d));
    QJsonObject root;
    root.insert("plugins", list);
    root.insert("scan_dirs", dirs);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

}  // namespace qln
