/*
 * Compares two configurations setting by setting, through tuples of references that copy no
 * strings.
 */
#include "broadcast/BroadcasterConfig.h"

#include <tuple>

namespace qln {

namespace {
// A member left out here is ignored by both == and !=; the tuple refers into c and must not
// outlive it.
auto fields(const BroadcasterConfig& c) {
    return std::tie(c.enabled, c.host, c.port, c.api_token, c.encoder_use_ssl, c.skip_tls_verify, c.callout_url,
                    c.export_txt, c.export_log, c.export_m3u, c.export_pls, c.export_xspf, c.export_m3u8, c.export_dir,
                    c.callout_method, c.callout_body, c.callout_content_type, c.tcp_enabled, c.tcp_host, c.tcp_port,
                    c.tcp_format, c.tcp_reconnect_sec);
}
}  // namespace

bool BroadcasterConfig::operator==(const BroadcasterConfig& other) const {
    return fields(*this) == fields(other);
}

}  // namespace qln
