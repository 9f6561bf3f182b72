/*
 * Builds the feed address from the base address and the beta flag, which is read at every call.
 */
#include "updates/Feed.h"

#include "updates/UpdatePreferences.h"

namespace quillbrook::app {

QString Feed::feedURLString() const
{
    // Stripping the slash keeps a base ending in "/" from producing "//".
    QString base = m_base.toString(QUrl::StripTrailingSlash);
    return base + (UpdatePreferences::flag(betasKey, false) ? u"/quillbrook/appcast-beta.xml"_qs
                                                            : u"/quillbrook/appcast.xml"_qs);
}

} // namespace quillbrook::app
