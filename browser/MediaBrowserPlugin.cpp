/*
 * Gives the abstract content-source interface its out-of-line constructor and destructor.
 */
#include "browser/MediaBrowserPlugin.h"

namespace qln {

MediaBrowserPlugin::MediaBrowserPlugin(QObject* parent) : QObject(parent) {}

MediaBrowserPlugin::~MediaBrowserPlugin() = default;

}  // namespace qln
