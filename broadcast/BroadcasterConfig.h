#pragma once

#include <QMetaType>

#include <string>

namespace qln {

// Every setting of the station's outbound paths: the encoder link and its
// callout, the now-playing files and the metadata socket. A plain value held
// by the main window for the program's run (never stored), edited by the
// broadcaster settings dialog and applied through the on-air state. Strings
// are UTF-8.
struct BroadcasterConfig {
    bool enabled = false;
    std::string host = "127.0.0.1";
    int port = 8330;
    std::string api_token;
    bool encoder_use_ssl = false;  // TLS is also used on ports 8344 and 443
    bool skip_tls_verify = false;
    std::string callout_url;
    bool export_txt = false;
    bool export_log = false;
    bool export_m3u = false;
    bool export_pls = false;
    bool export_xspf = false;
    bool export_m3u8 = false;
    std::string export_dir;
    std::string callout_method = "GET";
    std::string callout_body;
    std::string callout_content_type = "application/json";
    bool tcp_enabled = false;
    std::string tcp_host = "127.0.0.1";
    int tcp_port = 9000;
    // Escapes are stored as two characters (backslash, letter); the socket
    // decodes them when it sends, giving artist TAB title TAB album LF.
    std::string tcp_format = "$artist\\t$songtitle\\t$album\\n";
    int tcp_reconnect_sec = 10;

    bool operator==(const BroadcasterConfig& other) const;
    bool operator!=(const BroadcasterConfig& other) const { return !(*this == other); }
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::BroadcasterConfig)
