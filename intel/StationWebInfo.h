#pragma once

#include <QMetaType>
#include <QString>

namespace qln {

// What a station's home page says about it; empty strings stand for "not
// found". Every record that StationWebFetcher::infoReady carries is valid.
struct StationWebInfo {
    QString url;
    QString title;        // the page title, at most 80 characters
    QString description;  // up to three long lines of text, at most 280 characters
    QString schedule;     // text after the first show or schedule heading, at most 200
    QString donateUrl;    // absolute address of the first donation or support link
    bool valid = false;
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::StationWebInfo)
